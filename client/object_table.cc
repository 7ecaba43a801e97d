// Look-ups in the agent's object table; the table itself is written at build time.
#include "client/object_table.h"

namespace kavclient {

const ObjectRow* find_object(std::string_view suffix) {
  for (const ObjectRow& row : object_rows())
    if (suffix == row.suffix) return &row;
  return nullptr;
}

}  // namespace kavclient
