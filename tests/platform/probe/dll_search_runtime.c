/* A module library's own runtime DLL, found only in the module's folder. */
__declspec(dllexport) const char* RuntimeText(void) { return "runtime found"; }
