#include "snmp/subagent.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include <algorithm>

#include "client/request.h"
#include "snmp/fcmgmt.h"

namespace kavsnmp {

namespace {

constexpr std::string_view kFcsetServed = "FcSetReq;enabled;";
constexpr std::string_view kErrorReply = "Error: ";
constexpr std::string_view kFcsetDisabled = "Error: FCSET  disabled";
constexpr std::string_view kAgentPrefix = ".1.3.6.1.4.1.32473.3.";

Oid oid_of(const netsnmp_variable_list* vb) { return Oid(vb->name, vb->name + vb->name_length); }

bool starts_with(const Oid& oid, const Oid& prefix) {
  return oid.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

void put_value(netsnmp_variable_list* out, const Varbind& v) {
  switch (v.syntax) {
    case Syntax::integer: {
      long n = long(v.number);
      snmp_set_var_typed_value(out, ASN_INTEGER, &n, sizeof n);
      return;
    }
    case Syntax::unsigned32:
    case Syntax::counter32: {
      u_long n = u_long(v.number);
      snmp_set_var_typed_value(out, v.syntax == Syntax::counter32 ? ASN_COUNTER : ASN_GAUGE, &n,
                               sizeof n);
      return;
    }
    case Syntax::counter64: {
      counter64 c;
      c.high = u_long(v.counter >> 32);
      c.low = u_long(v.counter & 0xFFFFFFFFu);
      snmp_set_var_typed_value(out, ASN_COUNTER64, &c, sizeof c);
      return;
    }
    case Syntax::text:
    case Syntax::octets:
    case Syntax::wwn:
    case Syntax::bits:
      snmp_set_var_typed_value(out, ASN_OCTET_STR, v.bytes.data(), v.bytes.size());
      return;
  }
}

// What a GET of an absent instance answers: noSuchInstance under a known column (an
// enterprise column, or an FC-MGMT-MIB column that some row fills), else noSuchObject.
int absent(const View& view, const Oid& oid) {
  if (starts_with(oid, kEnterpriseTree)) return column_of(oid) ? SNMP_NOSUCHINSTANCE : SNMP_NOSUCHOBJECT;
  size_t column_len = kFcMgmtObjects.size() + 3;  // table, entry, column
  if (oid.size() > column_len) {
    Oid column(oid.begin(), oid.begin() + long(column_len));
    auto* n = view.next(column);
    if (n && starts_with(n->first, column)) return SNMP_NOSUCHINSTANCE;
  }
  return SNMP_NOSUCHOBJECT;
}

void answer_get(const View& view, netsnmp_agent_request_info* reqinfo, netsnmp_request_info* r) {
  Oid oid = oid_of(r->requestvb);
  if (const Varbind* v = view.get(oid)) {
    put_value(r->requestvb, *v);
  } else {
    netsnmp_set_request_error(reqinfo, r, absent(view, oid));
  }
}

void answer_next(const View& view, const Oid& root, netsnmp_request_info* r) {
  Oid oid = oid_of(r->requestvb);
  const std::pair<const Oid, Varbind>* next = nullptr;
  if (r->inclusive) {
    auto* v = view.get(oid);
    if (v) {
      put_value(r->requestvb, *v);
      return;
    }
  }
  next = view.next(oid);
  // Nothing after it in this subtree: left unanswered, the master goes on to the next.
  if (!next || !starts_with(next->first, root)) return;
  std::vector<::oid> name(next->first.begin(), next->first.end());
  snmp_set_var_objid(r->requestvb, name.data(), name.size());
  put_value(r->requestvb, next->second);
}

// The checks of a SET before anything is sent; SNMP_ERR_NOERROR when it may go on.
int check_set(TreeCache& cache, const Oid& oid, netsnmp_variable_list* vb, std::string* request) {
  if (!starts_with(oid, kEnterpriseTree)) return SNMP_ERR_NOTWRITABLE;
  const Column* column = column_of(oid);
  if (!column || !settable(column->suffix)) return SNMP_ERR_NOTWRITABLE;
  auto instance = instance_of(oid);
  if (!instance || !cache.view().get(oid)) return SNMP_ERR_NOCREATION;
  // The value union holds a number only for an INTEGER: anything else is bytes.
  long number = vb->type == ASN_INTEGER && vb->val.integer ? *vb->val.integer : 0;
  std::string_view bytes;
  if (vb->type == ASN_OCTET_STR && vb->val.string)
    bytes = std::string_view(reinterpret_cast<const char*>(vb->val.string), vb->val_len);
  SetValue value = set_value_text(*column, vb->type, number, bytes);
  if (value.error != SNMP_ERR_NOERROR) return value.error;
  std::optional<bool> served = fcset_served(cache.target(), cache.budget());
  if (!served) return SNMP_ERR_RESOURCEUNAVAILABLE;
  if (!*served) return SNMP_ERR_NOACCESS;
  *request = "FCSET " + std::string(kAgentPrefix) + instance->agent_oid + " " + value.text;
  return SNMP_ERR_NOERROR;
}

int run_set(TreeCache& cache, const std::string& request) {
  kavclient::RequestOptions ro;
  ro.timeout = cache.budget();
  kavclient::Reply reply = kavclient::request(cache.target(), request, ro);
  if (!reply.ok()) return SNMP_ERR_COMMITFAILED;
  if (reply.data.rfind(kFcsetDisabled, 0) == 0) return SNMP_ERR_NOACCESS;
  if (reply.data.rfind(kErrorReply, 0) == 0) return SNMP_ERR_COMMITFAILED;
  return SNMP_ERR_NOERROR;
}

// The refresh of the cache ahead of its expiry: one alarm of net-snmp's loop at a time,
// set again after each refresh and after each request, until managers stop asking.
struct Refresher {
  TreeCache* cache;
  unsigned alarm = 0;  // net-snmp's alarm id; 0 when none is set
};

void arm_refresh(Refresher& r);

void on_refresh(unsigned, void* arg) {
  auto* r = static_cast<Refresher*>(arg);
  r->alarm = 0;
  r->cache->refresh();
  arm_refresh(*r);
}

void arm_refresh(Refresher& r) {
  if (r.alarm) return;
  std::optional<TreeCache::Clock::time_point> at = r.cache->refresh_at();
  if (!at) return;
  auto wait = std::max(*at - TreeCache::Clock::now(), TreeCache::Clock::duration::zero());
  long us = long(std::chrono::duration_cast<std::chrono::microseconds>(wait).count());
  timeval tv{};
  tv.tv_sec = us / 1000000;
  tv.tv_usec = us % 1000000;
  r.alarm = snmp_alarm_register_hr(tv, 0, on_refresh, &r);
}

struct Subtree {
  Refresher* refresher;
  Oid root;
};

int handle(netsnmp_mib_handler* handler, netsnmp_handler_registration*,
           netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
  auto* tree = static_cast<Subtree*>(handler->myvoid);
  TreeCache& cache = *tree->refresher->cache;
  for (netsnmp_request_info* r = requests; r; r = r->next) {
    if (r->processed) continue;
    switch (reqinfo->mode) {
      case MODE_GET:
        answer_get(cache.view(), reqinfo, r);
        break;
      case MODE_GETNEXT:
        answer_next(cache.view(), tree->root, r);
        break;
      case MODE_SET_RESERVE1: {
        std::string request;
        int err = check_set(cache, oid_of(r->requestvb), r->requestvb, &request);
        if (err != SNMP_ERR_NOERROR) netsnmp_set_request_error(reqinfo, r, err);
        break;
      }
      case MODE_SET_ACTION: {
        std::string request;
        int err = check_set(cache, oid_of(r->requestvb), r->requestvb, &request);
        if (err == SNMP_ERR_NOERROR) err = run_set(cache, request);
        if (err != SNMP_ERR_NOERROR) netsnmp_set_request_error(reqinfo, r, err);
        break;
      }
      case MODE_SET_COMMIT:
        cache.invalidate();
        break;
      default:  // RESERVE2, FREE, UNDO: the agent keeps no pending state to release
        break;
    }
  }
  arm_refresh(*tree->refresher);
  return SNMP_ERR_NOERROR;
}

bool register_one(Refresher* refresher, const char* name, const Oid& root, std::string* why) {
  auto* tree = new Subtree{refresher, root};  // lives as long as the registration, to exit
  std::vector<::oid> o(root.begin(), root.end());
  netsnmp_handler_registration* reg = netsnmp_create_handler_registration(
      name, handle, o.data(), o.size(), HANDLER_CAN_RWRITE);
  if (!reg) {
    *why = std::string("cannot create the registration of ") + name;
    return false;
  }
  reg->handler->myvoid = tree;
  if (netsnmp_register_handler(reg) != MIB_REGISTERED_OK) {
    *why = std::string("cannot register ") + name;
    return false;
  }
  return true;
}

std::string hex_text(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

}  // namespace

SetValue set_value_text(const Column& column, int asn_type, long number, std::string_view bytes) {
  SetValue out;
  switch (column.syntax) {
    case Syntax::integer:
      if (asn_type != ASN_INTEGER) return {"", SNMP_ERR_WRONGTYPE};
      // The agent reads numbers unsigned.
      if (number < 0) return {"", SNMP_ERR_WRONGVALUE};
      out.text = std::to_string(number);
      return out;
    case Syntax::wwn:
      if (asn_type != ASN_OCTET_STR) return {"", SNMP_ERR_WRONGTYPE};
      if (bytes.size() != kWwnBytes) return {"", SNMP_ERR_WRONGLENGTH};
      out.text = hex_text(bytes);
      return out;
    case Syntax::octets:
      if (asn_type != ASN_OCTET_STR) return {"", SNMP_ERR_WRONGTYPE};
      if (bytes.empty()) return {"", SNMP_ERR_WRONGLENGTH};
      out.text = hex_text(bytes);
      return out;
    case Syntax::text:
      if (asn_type != ASN_OCTET_STR) return {"", SNMP_ERR_WRONGTYPE};
      // The agent takes a value up to the first "." or blank: anything else would be cut.
      if (bytes.empty()) return {"", SNMP_ERR_WRONGLENGTH};
      for (unsigned char c : bytes)
        if (c <= ' ' || c >= 0x7F || c == '.') return {"", SNMP_ERR_WRONGVALUE};
      out.text = std::string(bytes);
      return out;
    default:
      return {"", SNMP_ERR_NOTWRITABLE};
  }
}

std::optional<bool> fcset_served(const kavclient::Target& target, std::chrono::milliseconds timeout) {
  kavclient::RequestOptions ro;
  ro.timeout = timeout;
  kavclient::Reply reply = kavclient::request(target, "CONFIG", ro);
  if (!reply.ok()) return std::nullopt;
  return reply.data.find(kFcsetServed) != std::string::npos;
}

bool register_subtrees(TreeCache& cache, std::string* why) {
  auto* refresher = new Refresher{&cache};  // shared by both, lives to exit
  return register_one(refresher, "kavonFcTree", kEnterpriseTree, why) &&
         register_one(refresher, "fcMgmtMIB", kFcMgmtMib, why);
}

}  // namespace kavsnmp
