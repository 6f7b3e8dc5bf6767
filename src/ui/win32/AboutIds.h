#pragma once

// Resource numbers of the About card (About.rc). Test drivers find the controls by these
// numbers, so a number, once given, keeps its meaning.

#define IDD_ABOUT 300

#define IDC_ABOUT_LOGO 301
#define IDC_ABOUT_TITLE 302
#define IDC_ABOUT_VERSION 303
#define IDC_ABOUT_MEMO 304
