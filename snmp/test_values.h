// kavsnmp's unit tests: an agent's value as the tree scan leaves it after a reply.
#pragma once

#include <string>

#include "client/tree.h"

namespace kavsnmp {

inline kavclient::Value reply(const std::string& oid, kavclient::ValueType type,
                              const std::string& text) {
  kavclient::Value v;
  v.oid = oid;
  v.type = type;
  kavclient::set_reply(v, text);
  return v;
}

}  // namespace kavsnmp
