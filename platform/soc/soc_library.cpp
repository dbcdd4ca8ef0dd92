// libsoc.so holds the whole of soc_model (linked in whole); this file only
// gives the shared library a source of its own, as a library needs one.
