/*
 * Pins the decisions about how the user gets to the window and hears from the program: whether the
 * window opens at start, what a click, a second start or a verb does to it, whether a start runs
 * or hands over, and which way a notice takes. The rules are called with plain values, so the
 * tests set up no tray or window. They share only the short names for the tray kinds.
 */
#include <gtest/gtest.h>

#include "ui/rules/Reach.h"

namespace skivora {
namespace {

// A bare None below is the tray kind; the other two enums' None is written out in full.
constexpr TrayKind None = TrayKind::None;
constexpr TrayKind Sni = TrayKind::StatusNotifier;
constexpr TrayKind XEmbed = TrayKind::XEmbed;

// Only the first row expects a window, and the next three change one input each: icon not wanted,
// no screen, a tray present. Each change alone is enough to keep the window closed.
TEST(ReachRule, WindowAtStartOnlyWithoutATrayForAWantedIcon) {
    struct Case {
        TrayKind tray;
        bool iconWanted;
        bool screen;
        bool shown;
    } const cases[] = {
        {None, true, true, true},     {None, false, true, false}, {None, true, false, false},
        {Sni, true, true, false},     {Sni, false, true, false},  {XEmbed, true, true, false},
        {XEmbed, false, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShowWindowAtStart(c.tray, c.iconWanted, c.screen), c.shown)
            << static_cast<int>(c.tray) << " icon " << c.iconWanted << " screen " << c.screen;
    }
}

// The tray kind matters only for a single click. If XEmbed toggled on the click as well, a double
// click would toggle twice and leave the window as it was.
TEST(ReachRule, WhatEachWayToTheWindowDoes) {
    struct Case {
        const char* title;
        ReachBy by;
        TrayKind tray;
        WindowStep step;
    } const cases[] = {
        // An activation is the only click a StatusNotifierItem host reports.
        {"click, item host", ReachBy::TrayClick, Sni, WindowStep::Toggle},
        // On an XEmbed tray the first click of every double click comes alone first.
        {"click, xembed", ReachBy::TrayClick, XEmbed, WindowStep::None},
        {"double click, xembed", ReachBy::TrayDoubleClick, XEmbed, WindowStep::Toggle},
        {"double click, item host", ReachBy::TrayDoubleClick, Sni, WindowStep::Toggle},
        {"click, no tray", ReachBy::TrayClick, None, WindowStep::None},
        // Starting the program again never hides the window the user came for.
        {"second start, no tray", ReachBy::SecondStart, None, WindowStep::Show},
        {"second start, item host", ReachBy::SecondStart, Sni, WindowStep::Show},
        {"second start, xembed", ReachBy::SecondStart, XEmbed, WindowStep::Show},
        // The verb is what a desktop's shortcut runs in place of the H hot key: it hides too.
        {"--show, no tray", ReachBy::ShowVerb, None, WindowStep::Toggle},
        {"--show, item host", ReachBy::ShowVerb, Sni, WindowStep::Toggle},
        {"--show, xembed", ReachBy::ShowVerb, XEmbed, WindowStep::Toggle},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StepFor(c.by, c.tray), c.step) << c.title;
    }
}

TEST(ReachRule, OnlyAKnownRunningCopyIsHandedOver) {
    EXPECT_EQ(StepForMark(false, false), StartStep::Run);
    EXPECT_EQ(StepForMark(true, false), StartStep::HandOver);
    EXPECT_EQ(StepForMark(false, true), StartStep::Run);
    // Zero means success to a shell, so this status has to differ from it.
    EXPECT_NE(UnreachedCopyStatus, 0);
}

// Without the service a balloon needs both a tray and a shown icon: XEmbed with no icon, or an
// icon flag with no tray, gives no notice.
TEST(ReachRule, NoticeThroughTheServiceFirstAndTheBalloonOnlyInATray) {
    struct Case {
        bool service;
        TrayKind tray;
        bool iconShown;
        NoticeWay way;
    } const cases[] = {
        {true, None, false, NoticeWay::Service},  {true, Sni, true, NoticeWay::Service},
        {true, XEmbed, true, NoticeWay::Service}, {false, XEmbed, true, NoticeWay::Balloon},
        {false, Sni, true, NoticeWay::Balloon},   {false, XEmbed, false, NoticeWay::None},
        {false, None, true, NoticeWay::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseNoticeWay(c.service, c.tray, c.iconShown), c.way)
            << c.service << " " << static_cast<int>(c.tray) << " " << c.iconShown;
    }
}

}  // namespace
}  // namespace skivora
