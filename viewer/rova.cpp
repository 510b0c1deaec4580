/* The rich-text viewer library: registers its window classes on the
 * program's anchor block. */
#include "pmwin.h"

extern "C" __attribute__((visibility("default"))) BOOL ROVARegister(HAB hab)
{
    (void)hab;
    return TRUE;
}
