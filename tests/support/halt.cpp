// Placeholder so the support library is never empty; the host replacements
// of target-only routines live beside it.
namespace test_support_anchor {}
