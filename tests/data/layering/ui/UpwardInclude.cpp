#include "app/CParvelinDlg.h"  // the GUI library reaching into the wizard program
