#include "uMemIniFile.h"
