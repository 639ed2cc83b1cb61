// Small response values built from the arena, over the generated types.
#pragma once

#include "frame/arena.h"
#include "soapH.h"

inline enum xsd__boolean *ArenaBool(struct soap *soap, bool value) {
    return ArenaValue(soap, value ? xsd__boolean__true_ : xsd__boolean__false_);
}
