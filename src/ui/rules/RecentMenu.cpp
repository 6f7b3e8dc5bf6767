/*
 * Turns the list of recent moves into menu captions, one entry per move and in the same order, so
 * an entry's index is also the index of its move. Each caption is joined from a numbered access
 * key, the possibly cut name and the folder, and a move marked Gone keeps its place but is
 * disabled.
 */
#include "ui/rules/RecentMenu.h"

#include <cstdint>

#include "platform/System.h"
#include "platform/Text.h"
#include "ui/rules/NoticeText.h"

namespace skivora {

namespace {

// A menu takes "&" as the mark of an access key; doubled, it shows as itself.
std::u16string MenuText(std::u16string_view text) {
    std::u16string result;
    result.reserve(text.size());
    for (const char16_t c : text) {
        if (c == u'&') {
            result += u'&';
        }
        result += c;
    }
    return result;
}

// The result views the caller's string, so that string must outlive it. A cut name keeps at most
// RecentNameShown - 1 units, which leaves the last place for the ellipsis the caller adds.
std::u16string_view CutName(std::u16string_view name) {
    if (name.size() <= RecentNameShown) {
        return name;
    }
    std::size_t keep = RecentNameShown - 1;
    // Never half of a surrogate pair.
    if (name[keep - 1] >= 0xD800 && name[keep - 1] <= 0xDBFF) {
        // A high surrogate at the end would have lost its partner, so a pair across the cut is
        // dropped whole: 58 units stay instead of 59.
        --keep;
    }
    return name.substr(0, keep);
}

// "&1" to "&9", then "1&0": the tenth entry still has a key of its own.
std::u16string AccessKey(std::size_t index) {
    if (index < 9) {
        return std::u16string(u"&") + static_cast<char16_t>(u'1' + index);
    }
    // Index 9 gives "10" and so "1&0"; index 10 would give "1&1", sharing its key with the first
    // entry.
    const std::u16string number = platform::Decimal(static_cast<std::int32_t>(index + 1));
    return number.substr(0, number.size() - 1) + u"&" + number.back();
}

}  // namespace

std::u16string ParentFolder(std::u16string_view path) {
    const std::size_t last = path.find_last_of(platform::PathDelimiter);
    // A path without a delimiter has no parent and gives an empty string; "/a.txt" gives "/".
    return last == std::u16string_view::npos ? std::u16string()
                                             : std::u16string(path.substr(0, last + 1));
}

std::vector<RecentMenuEntry> RecentMenuEntries(const std::vector<RecentMove>& moves,
                                               std::u16string_view homeFolder) {
    std::vector<RecentMenuEntry> entries;
    entries.reserve(moves.size());
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const RecentMove& move = moves[i];
        const std::u16string_view name = CutName(move.Name);
        // The name is cut before its "&" are doubled, so the doubling neither counts toward the
        // limit nor gets split.
        std::u16string caption = AccessKey(i) + u" " + MenuText(name);
        if (name.size() < move.Name.size()) {
            caption += u"\u2026";
        }
        caption += u" \u2014 " + MenuText(FolderAsShown(ParentFolder(move.TargetPath), homeFolder));
        entries.push_back({std::move(caption), !move.Gone});
    }
    return entries;
}

std::vector<RecentCommandItem> RecentEntryCommands() {
    return {
        {RecentCommand::ShowInFolder, u"&Show in folder"},
        {RecentCommand::PutBack, u"&Put back on the Desktop"},
    };
}

}  // namespace skivora
