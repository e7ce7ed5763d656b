// The hosts below unload the plugin's modules, and with them the system
// libraries that only a module brought in (its editor's X11 and drawing
// libraries). What those libraries' initialisers allocated is then held by
// nothing, and the leak check of the sanitizer builds would report it as
// ours. Those allocations are told apart by the loader's initialiser call
// in their stacks, which takes the full unwinding at each allocation. In
// other builds nothing calls these.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
