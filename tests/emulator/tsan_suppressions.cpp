// The packaged HTTP server library is not built with ThreadSanitizer, so its
// internal synchronisation is invisible to it; reports that lie wholly inside
// that library are not about our code.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
