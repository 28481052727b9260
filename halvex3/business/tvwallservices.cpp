/*
 * Posts an operation notice whose text is looked up by key.
 */
#include "business/tvwallservices.h"

#include "base/language.h"
#include "logic/operationnotice.h"

namespace tvwall {

void PostNotice(const char* key)
{
    halvex3::PostOperationNotice(Text(key));
}

} // namespace tvwall
