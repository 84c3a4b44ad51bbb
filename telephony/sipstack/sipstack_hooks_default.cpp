// Placeholder bodies of the entry points declared in sipstack_hooks.h, so that the stack starts, listens
// and runs before the records, transaction, dispatch, event, credential and release modules exist. Each
// is weak: a real definition elsewhere in the library replaces it. Remove a placeholder when its module
// lands. Every entry point now has its module; none is left here.
#include "sipstack_hooks.h"
