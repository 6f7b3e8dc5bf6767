#pragma once

// Resource numbers of the main window (Main.rc) and its tray menu. Test drivers find the
// controls by these numbers, so a number, once given, keeps its meaning. A control's page
// is not told by its number: the table in MainPages.cpp names it.

#define IDD_MAIN 1000

// The page control and the button row.
#define IDC_PAGES 1001
#define IDC_SAVE 1002
#define IDC_HIDE 1003
#define IDC_ABOUT 1004
#define IDC_EXIT 1005

// "Files"
#define IDC_EXTENSION_GROUP 1010
#define IDC_ADD_EXTENSION_EDIT 1011
#define IDC_EXTENSION_LIST 1012
#define IDC_ADD_EXTENSION 1013
#define IDC_REMOVE_EXTENSION 1014
#define IDC_SPLITTER 1015
#define IDC_FILE_GROUP 1016
#define IDC_ADD_FILE_EDIT 1017
#define IDC_FILE_LIST 1018
#define IDC_ADD_FILE 1019
#define IDC_REMOVE_FILE 1020
#define IDC_RENAME_FILE 1021
#define IDC_MOVE_RENAMED 1022
#define IDC_KEPT_NOTE 1023

// "Folders"
#define IDC_FOLDER_GROUP 1030
#define IDC_DESTINATION_EDIT 1031
#define IDC_FOLDER_TREE 1032
#define IDC_BROWSE 1033
#define IDC_ADD_FOLDER 1034
#define IDC_REMOVE_FOLDER 1035
#define IDC_OPEN 1036
#define IDC_MOVE_FOLDER 1037
#define IDC_RENAME_FOLDER 1038
#define IDC_DELAY_LABEL 1039
#define IDC_DELAY_EDIT 1040
#define IDC_DELAY_SPIN 1041

// "Miscellaneous"
#define IDC_LOG_FILE_LABEL 1050
#define IDC_SEARCH_PANEL 1051
#define IDC_SEARCH_EDIT 1052
#define IDC_DIRECTION_GROUP 1053
#define IDC_UP 1054
#define IDC_DOWN 1055
#define IDC_SEARCH 1056
#define IDC_VIEW_LOG 1057
#define IDC_CLEAR_LOG 1058
#define IDC_LOG_MEMO 1059
#define IDC_NOTES_GROUP 1060
#define IDC_TAKE_NOTES 1061
#define IDC_SAVE_NOTE_FILES 1062
#define IDC_NOTES_LINE 1063
#define IDC_SHOW_ICON 1064
#define IDC_NOTIFY 1065

// "Sorting"
#define IDC_SORT_NOTE 1070
#define IDC_SORT_LIST 1071
#define IDC_ADD_RULE 1072
#define IDC_EDIT_RULE 1073
#define IDC_REMOVE_RULE 1074
#define IDC_RULE_UP 1075
#define IDC_RULE_DOWN 1076
#define IDC_ADD_COMMON_RULES 1077

// The tray menu's commands; the Select submenu's items are IDM_SELECT_FIRST onwards, one
// per target folder in menu order. The commands of the Recently moved submenu's entries
// are IDM_RECENT_FIRST onwards: entry times IDM_RECENT_STRIDE plus the command's place
// in its entry's submenu.
#define IDM_EXPLORE 1100
#define IDM_OPEN 1101
#define IDM_VIEW_LOG 1102
#define IDM_UNDO 1103
#define IDM_SHOW 1104
#define IDM_PAUSE 1105
#define IDM_EXIT 1106
#define IDM_TIDY 1107
#define IDM_SELECT_FIRST 1200
#define IDM_SELECT_LAST 1999
#define IDM_RECENT_FIRST 2000
#define IDM_RECENT_STRIDE 10
#define IDM_RECENT_LAST 2999
