/* A module library as the product ships it, answering its version; built for
   the architecture the tests are not (see CMakeLists.txt). */
__declspec(dllexport) const char* Version(void) { return "GRT : 6.8.0.1"; }
