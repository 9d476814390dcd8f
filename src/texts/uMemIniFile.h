#pragma once
// In-memory INI file (to be written).
class TMemIniFile {};
