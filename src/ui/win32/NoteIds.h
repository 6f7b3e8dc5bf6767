#pragma once

// Resource numbers of the Quick Note dialog (Note.rc). Test drivers find the controls by
// these numbers, so a number, once given, keeps its meaning.

#define IDD_NOTE 200

#define IDC_NOTE_FILE_NAME_LABEL 201
#define IDC_NOTE_FILE_NAME 202
#define IDC_NOTE_DESCRIPTION_LABEL 203
#define IDC_NOTE_MEMO 204

// The buttons carry the dialog's results, as NoteResult counts them. They are the
// system's IDOK, IDCANCEL and IDABORT, so that Enter and Escape reach the first two
// through the dialog manager without any translation.
#define IDC_NOTE_OK 1
#define IDC_NOTE_DONT_SAVE 2
#define IDC_NOTE_ABORT 3
