// Forced into every core translation unit by the core flags.
//
// The image runs wherever it was loaded and nothing applies fixups, so every
// symbol the core refers to must bind inside the image. -fvisibility=hidden
// covers definitions only: a symbol that is merely declared stays default,
// and GCC reaches such data through the GOT. Most of those loads the linker
// turns into direct addresses, but not all (a push of the value, say), and
// the ones left need a fixup at run time.
#pragma GCC visibility push(hidden)
