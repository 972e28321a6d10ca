/* A module library that imports its runtime DLL (dll_search_runtime.dll). */
__declspec(dllimport) const char* RuntimeText(void);
__declspec(dllexport) const char* Version(void) { return RuntimeText(); }
