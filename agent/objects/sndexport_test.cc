// The clients' object table (written by sndexport at build time) against the agent's own
// tables: every row of either table is an object of it with the same index kinds, value
// type and size, and a named handler; nothing else is in it; the event codes are the
// event log's.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "agent/objects/sndflow.h"
#include "agent/objects/sndnames.h"
#include "agent/objects/sndtab.h"
#include "agent/server/fclog.h"
#include "client/object_table.h"
#include "fcmsg/fcmsg.h"

namespace {

std::string kinds_of(const snd_sw_entry& row) {
  return std::string(row.index_kinds, static_cast<size_t>(row.index_cnt));
}

TEST(Export, EveryRowOfBothTablesIsAnObject) {
  std::set<std::string> suffixes;
  for (const snd_sw_entry* table : {snd_getsw, snd_setsw}) {
    bool is_get = table == snd_getsw;
    for (const snd_sw_entry* row = table; row->oid != nullptr; ++row) {
      suffixes.insert(row->oid);
      const kavclient::ObjectRow* o = kavclient::find_object(row->oid);
      ASSERT_NE(o, nullptr) << row->oid << " is missing from the clients' table";
      EXPECT_EQ(is_get ? o->get : o->set, true) << row->oid;
      const char* handler = is_get ? o->get_handler : o->set_handler;
      const char* name = snd_handler_name(row->handler);
      EXPECT_NE(name, nullptr) << row->oid << ": its handler has no name in sndnames.cc";
      ASSERT_NE(handler, nullptr) << row->oid;
      EXPECT_STREQ(handler, name != nullptr ? name : "?") << row->oid;
      EXPECT_EQ(o->kinds, kinds_of(*row)) << row->oid;
      // A suffix of both tables takes its type from the get row.
      const snd_sw_entry* first = row;
      if (!is_get) {
        for (const snd_sw_entry* g = snd_getsw; g->oid != nullptr; ++g)
          if (std::string(g->oid) == row->oid) first = g;
      }
      EXPECT_EQ(o->value_type, first->value_type) << row->oid;
      EXPECT_EQ(o->value_size, first->value_size) << row->oid;
      if (row->handler == snd_get_fcp_msg || row->handler == snd_set_fcp_msg) {
        ASSERT_NE(o->fcp_object, nullptr) << row->oid;
        EXPECT_STREQ(o->fcp_object, fm_fcp_object_name(row->arg)) << row->oid;
      }
    }
  }
  // Nothing besides them, each once, and a get or set flag only where a table has a row.
  EXPECT_EQ(kavclient::object_rows().size(), suffixes.size());
  for (const kavclient::ObjectRow& o : kavclient::object_rows()) {
    EXPECT_TRUE(suffixes.count(o.suffix)) << o.suffix;
    EXPECT_EQ(o.get, o.get_handler != nullptr) << o.suffix;
    EXPECT_EQ(o.set, o.set_handler != nullptr) << o.suffix;
  }
}

// The list names pointers: distinct handlers keep distinct names.
TEST(Export, HandlerNamesAreDistinct) {
  std::map<std::string, snd_handler_t> by_name;
  for (const snd_sw_entry* table : {snd_getsw, snd_setsw}) {
    for (const snd_sw_entry* row = table; row->oid != nullptr; ++row) {
      const char* name = snd_handler_name(row->handler);
      if (name == nullptr) continue;  // reported above
      auto [at, fresh] = by_name.emplace(name, row->handler);
      EXPECT_TRUE(fresh || at->second == row->handler) << name << " names two handlers";
    }
  }
}

TEST(Export, InOidOrder) {
  auto rows = kavclient::object_rows();
  auto at = [&](const std::string& suffix) {
    for (size_t i = 0; i < rows.size(); ++i)
      if (suffix == rows[i].suffix) return i;
    return rows.size();
  };
  const std::pair<const char*, const char*> before[] = {
      {"3.5.1.9", "3.5.1.10"}, {"4.13.1.10", "5.1.0"}, {"2.14.0", "3.1.0"}, {"1.1.0", "1.2.0"}};
  for (const auto& [a, b] : before) {
    ASSERT_LT(at(b), rows.size()) << b;
    EXPECT_LT(at(a), at(b)) << a << " before " << b;
  }
}

TEST(Export, EventCodesAreTheLogs) {
  const std::pair<std::span<const kavclient::EventCode>, const char* (*)(int)> sets[] = {
      {kavclient::event_sources(), fclog_source}, {kavclient::event_severities(), fclog_severity}};
  for (const auto& [codes, name] : sets) {
    for (const kavclient::EventCode& c : codes) EXPECT_STREQ(c.name, name(c.code)) << c.code;
  }
  EXPECT_EQ(kavclient::event_sources().size(), 3u);
  EXPECT_EQ(kavclient::event_severities().size(), 5u);
  EXPECT_STREQ(kavclient::event_sources()[0].name, "ZUL");
  EXPECT_EQ(kavclient::event_severities()[3].code, FCLOG_NOTCE);
}

}  // namespace
