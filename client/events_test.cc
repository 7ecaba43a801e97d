// Event log entry lines split into their parts, and the reading of a log in chunks:
// whole lines only, the tail's partial first line dropped, a log that started again,
// log bytes that happen to begin "Error: ". The log here is a string that answers
// the size and read objects the way the agent does; the agent itself is exercised by
// tests/client_scan_test.cc.
#include "client/events.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "client/tree_json.h"

namespace kavclient {
namespace {

struct LineCase {
  const char* line;
  bool parsed;
  const char* time;
  const char* source;
  const char* severity;
  const char* text;
  std::optional<int64_t> error_number;
};

TEST(EventLine, Parts) {
  const LineCase cases[] = {
      {"Mar 21 15:57:17 2001 ZUL NOTCE: ***** Started *****", true, "Mar 21 15:57:17 2001", "ZUL",
       "NOTCE", "***** Started *****", std::nullopt},
      {"Mar 21 15:57:17 2001 ZUL ERROR: Registration failed - error(-1)", true,
       "Mar 21 15:57:17 2001", "ZUL", "ERROR", "Registration failed", -1},
      {"Mar 21 15:57:17 2001 HMS NOTCE: Link up - error(0)", true, "Mar 21 15:57:17 2001", "HMS",
       "NOTCE", "Link up", 0},
      {"Mar 21 15:57:17 2001 *** *****: Last message repeated 3 times.", true,
       "Mar 21 15:57:17 2001", "***", "*****", "Last message repeated 3 times.", std::nullopt},
      {"Mar 21 15:57:17 2001 DRV ALARM: x - error(abc)", true, "Mar 21 15:57:17 2001", "DRV",
       "ALARM", "x - error(abc)", std::nullopt},
      {"Mar 21 15:57:17 2001 DRV ALARM: ", true, "Mar 21 15:57:17 2001", "DRV", "ALARM", "",
       std::nullopt},
      {"not an entry", false, "", "", "", "", std::nullopt},
      {"Mar 21 15:57:17 2001 ZULU NOTCE: shifted", false, "", "", "", "", std::nullopt},
  };
  for (const LineCase& c : cases) {
    EventEntry e = parse_event_line(c.line, 7);
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.offset, 7u);
    EXPECT_EQ(e.parsed, c.parsed) << c.line;
    if (!c.parsed) continue;
    EXPECT_EQ(e.time, c.time) << c.line;
    EXPECT_EQ(e.source, c.source) << c.line;
    EXPECT_EQ(e.severity, c.severity) << c.line;
    EXPECT_EQ(e.text, c.text) << c.line;
    EXPECT_EQ(e.error_number, c.error_number) << c.line;
  }
}

// The JSON form of an entry adds its time in ISO 8601 with the zone offset, read in this
// machine's zone (the agent does not say its own).
TEST(EventLine, JsonTimestampInIso8601WithTheZone) {
  const char* saved = getenv("TZ");
  std::string before = saved != nullptr ? saved : "";
  struct Case {
    const char* tz;
    const char* line;
    const char* stamp;  // null: no time stamp
  } cases[] = {
      {"UTC0", "Mar 21 15:57:17 2001 ZUL NOTCE: x", "2001-03-21T15:57:17+00:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "Mar  2 08:05:09 2026 HMS NOTCE: x",
       "2026-03-02T08:05:09+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "Jul 14 23:59:59 2026 DRV ALARM: x",
       "2026-07-14T23:59:59+02:00"},
      {"EST5EDT,M3.2.0,M11.1.0", "Dec 31 00:00:00 2026 ZUL ERROR: x", "2026-12-31T00:00:00-05:00"},
      {"UTC0", "Foo 21 15:57:17 2001 ZUL NOTCE: x", nullptr},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    nlohmann::json j = to_json(parse_event_line(c.line, 0));
    EXPECT_EQ(j["time"], std::string(c.line, 20)) << "the agent's own text stays";
    if (c.stamp != nullptr)
      EXPECT_EQ(j["timestamp"], c.stamp) << c.line;
    else
      EXPECT_TRUE(j["timestamp"].is_null()) << c.line;
  }
  if (saved != nullptr)
    setenv("TZ", before.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// Answers 5.1.0 and 5.2.1.3.OFFSET.COUNT from `log`, reads cut at `room` bytes.
struct FakeLog {
  std::string log;
  size_t room = 4060;
  int reads = 0;
  void operator()(Value& v) {
    if (v.oid == "5.1.0") {
      set_reply(v, std::to_string(log.size()));
      return;
    }
    ++reads;
    std::string rest = v.oid.substr(std::string("5.2.1.3.").size());
    size_t dot = rest.find('.');
    size_t offset = std::stoul(rest.substr(0, dot));
    size_t count = std::min<size_t>(std::stoul(rest.substr(dot + 1)), room);
    if (offset >= log.size()) {
      set_reply(v, "Error: zul_fread() Read failed");
      return;
    }
    set_reply(v, log.substr(offset, count));
  }
};

std::string entry(int i) {
  return "Mar 21 15:57:17 2001 HMS NOTCE: entry " + std::to_string(i) + "\n";
}

TEST(EventLog, WholeLogInChunksAndOnlyWholeLines) {
  FakeLog f;
  for (int i = 0; i < 300; ++i) f.log += entry(i);
  f.log += "Mar 21 15:57:17 2001 HMS NOTCE: still being writ";
  Events ev;
  read_event_log(ev, std::ref(f), 0, 1 << 20, false);
  ASSERT_TRUE(ev.size.ok());
  ASSERT_EQ(ev.entries.size(), 300u);
  EXPECT_EQ(ev.entries[0].text, "entry 0");
  EXPECT_EQ(ev.entries[299].text, "entry 299");
  EXPECT_EQ(ev.entries[1].offset, entry(0).size());
  EXPECT_EQ(ev.next, f.log.rfind('\n') + 1) << "the partial last line is read again next time";
  EXPECT_GT(f.reads, 1);
  EXPECT_EQ(ev.reads.size(), static_cast<size_t>(f.reads));
  for (const Value& r : ev.reads) EXPECT_TRUE(r.ok()) << r.oid;

  // The agent cuts reads shorter than asked: the next read goes on where it ended.
  FakeLog small = f;
  small.room = 100;
  Events ev2;
  read_event_log(ev2, std::ref(small), 0, 1 << 20, false);
  EXPECT_EQ(ev2.entries.size(), 300u);
  EXPECT_EQ(ev2.next, ev.next);
}

TEST(EventLog, TailDropsThePartialFirstLine) {
  FakeLog f;
  for (int i = 0; i < 10; ++i) f.log += entry(i);
  size_t line = entry(0).size();  // every entry of this log has the same length
  struct Case {
    uint64_t tail;
    size_t entries;
    int first;
  };
  const Case cases[] = {
      {line * 3, 3, 7},      // the tail starts exactly at a line: that line is kept
      {line * 3 + 5, 3, 7},  // inside a line: it is dropped
      {line * 3 - 1, 2, 8},
      {1 << 20, 10, 0},  // more than the log: all of it, from 0
  };
  for (const Case& c : cases) {
    Events ev;
    read_event_log(ev, std::ref(f), 0, c.tail, true);
    ASSERT_EQ(ev.entries.size(), c.entries) << c.tail;
    EXPECT_EQ(ev.entries[0].text, "entry " + std::to_string(c.first)) << c.tail;
    EXPECT_EQ(ev.entries[0].offset, line * static_cast<size_t>(c.first));
    EXPECT_EQ(ev.offset, ev.entries[0].offset);
    EXPECT_EQ(ev.truncated, c.first > 0);
    EXPECT_EQ(ev.next, f.log.size());
  }
}

TEST(EventLog, FollowingOnAndAfterANewLog) {
  FakeLog f;
  f.log = entry(0) + entry(1);
  Events ev;
  read_event_log(ev, std::ref(f), entry(0).size(), 1 << 20, false);
  ASSERT_EQ(ev.entries.size(), 1u);
  EXPECT_EQ(ev.entries[0].text, "entry 1");
  EXPECT_FALSE(ev.rewound);

  // Nothing new: the size alone, no read.
  f.reads = 0;
  Events none;
  read_event_log(none, std::ref(f), f.log.size(), 1 << 20, false);
  EXPECT_TRUE(none.entries.empty());
  EXPECT_EQ(f.reads, 0);
  EXPECT_EQ(none.next, f.log.size());

  // An offset beyond the end: the log was started again.
  Events again;
  read_event_log(again, std::ref(f), f.log.size() + 100, 1 << 20, false);
  EXPECT_TRUE(again.rewound);
  EXPECT_EQ(again.entries.size(), 2u);
}

TEST(EventLog, LogBytesThatBeginLikeAnErrorAreData) {
  FakeLog f;
  f.log = entry(0) + "Error: typed by a station\n";
  Events ev;
  read_event_log(ev, std::ref(f), entry(0).size(), 1 << 20, false);
  ASSERT_EQ(ev.entries.size(), 1u);
  EXPECT_EQ(ev.entries[0].line, "Error: typed by a station");
  EXPECT_TRUE(ev.reads[0].ok());
}

TEST(EventLog, UnreadableLogStopsAtItsError) {
  Events ev;
  read_event_log(
      ev, [](Value& v) { set_reply(v, "Error:  2 - No such file or directory"); }, 0, 1 << 20,
      false);
  EXPECT_EQ(ev.size.status, ValueStatus::error);
  EXPECT_TRUE(ev.reads.empty());
  EXPECT_TRUE(ev.entries.empty());
}

}  // namespace
}  // namespace kavclient
