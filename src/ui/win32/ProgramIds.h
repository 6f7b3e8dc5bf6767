#pragma once

// Resource numbers shared by the resource scripts and the code. Each window owns a range:
// the program 1 to 99, the main window 1000 to 1999, the Quick Note dialog 200 to 299,
// the About card 300 to 399, the folder picker 400 to 499.

// The program's icon: the first icon, which Explorer and the taskbar show.
#define IDI_SKIVORA 1
