// The metrics of one agent tree. The object suffix at the end of each help text is taken
// from the client library's field tables, the same rows the scan asked, so the two cannot
// drift apart.
#include "gateway/agentmetrics.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "client/decode.h"

namespace kavgate {

namespace {

using kavclient::Value;

using kavclient::kBlocked;
using kavclient::kLinkUp;
using kavclient::kNotBlocked;
using kavclient::kPortDisabled;
using kavclient::speed_bytes;
constexpr int64_t kMaxCounter32 = 0xFFFFFFFFLL;

// The suffix of the field that holds member, from the client's table of that group; a
// 64-bit counter's with its 32-bit twin behind it.
template <class G>
std::string suffix_of(std::span<const kavclient::Field<G>> fields, Value G::*member) {
  for (const auto& f : fields)
    if (f.member == member)
      return f.fallback ? std::string(f.suffix) + ", " + f.fallback : f.suffix;
  return {};
}

std::string with_suffixes(const std::string& text, std::initializer_list<std::string> suffixes) {
  std::string out = text + " (";
  bool first = true;
  for (const std::string& s : suffixes) {
    if (!first) out += ", ";
    out += s;
    first = false;
  }
  return out + ")";
}

// Hex digits as labels carry them: in lower case, like WWNs.
std::string lower_hex(std::string_view hex) {
  return wwn_label(hex);
}

std::string text_or_empty(const Value& v) {
  return v.ok() ? v.text : std::string();
}

// A counter row: the metric, its help (the suffix is added), the value, what bounds it,
// and the bytes one of its units stands for (a count of MiB goes out in bytes).
template <class G>
struct CounterRow {
  const char* name;
  const char* help;
  Value G::*member;
  CounterUnit unit;
  uint64_t scale = 1;
};

constexpr uint64_t kMebibyte = 1u << 20;

template <class G>
struct GaugeRow {
  const char* name;
  const char* help;
  Value G::*member;
};

// clang-format off
const CounterRow<kavclient::Port> kPortCounters[] = {
  {"kavon_fibrechannel_tx_sequences_total", "Sequences the port sent", &kavclient::Port::tx_seqs, CounterUnit::frames},
  {"kavon_fibrechannel_rx_sequences_total", "Sequences the port received", &kavclient::Port::rx_seqs, CounterUnit::frames},
  {"kavon_fibrechannel_tx_bytes_total", "Bytes the port sent", &kavclient::Port::tx_bytes, CounterUnit::bytes},
  {"kavon_fibrechannel_rx_bytes_total", "Bytes the port received", &kavclient::Port::rx_bytes, CounterUnit::bytes},
  {"kavon_fibrechannel_tx_errors_total", "Send errors of the port", &kavclient::Port::tx_errors, CounterUnit::frames},
  {"kavon_fibrechannel_rx_errors_total", "Receive errors of the port", &kavclient::Port::rx_errors, CounterUnit::frames},
  {"kavon_fibrechannel_tx_discards_total", "Frames the port discarded instead of sending", &kavclient::Port::tx_discards, CounterUnit::frames},
  {"kavon_fibrechannel_dumped_frames_total", "Received frames the port discarded", &kavclient::Port::rx_discards, CounterUnit::frames},
  {"kavon_fibrechannel_invalid_crc_total", "Frames received with an invalid CRC", &kavclient::Port::invalid_crc, CounterUnit::frames},
  {"kavon_fibrechannel_invalid_tx_words_total", "Invalid transmission words (bad characters) received", &kavclient::Port::bad_chars, CounterUnit::frames},
  {"kavon_fibrechannel_loss_of_signal_total", "Times the port lost the signal", &kavclient::Port::loss_of_signal, CounterUnit::unbounded},
  {"kavon_fibrechannel_loss_of_sync_total", "Times the port lost synchronisation", &kavclient::Port::loss_of_sync, CounterUnit::unbounded},
  {"kavon_fibrechannel_link_failure_total", "Link failures of the port", &kavclient::Port::link_failures, CounterUnit::unbounded},
  {"kavon_fibrechannel_tx_frames_total", "Frames the port sent", &kavclient::Port::tx_frames, CounterUnit::frames},
  {"kavon_fibrechannel_rx_frames_total", "Frames the port received", &kavclient::Port::rx_frames, CounterUnit::frames},
  {"kavon_fibrechannel_tx_words_total", "Transmission words the port sent", &kavclient::Port::tx_words, CounterUnit::frames},
  {"kavon_fibrechannel_rx_words_total", "Transmission words the port received", &kavclient::Port::rx_words, CounterUnit::frames},
  {"kavon_fibrechannel_error_frames_total", "Frames received in error", &kavclient::Port::error_frames, CounterUnit::frames},
  {"kavon_fibrechannel_fcp_input_bytes_total", "FCP bytes the port read in, counted by the MiB", &kavclient::Port::fcp_input_mb, CounterUnit::unbounded, kMebibyte},
  {"kavon_fibrechannel_fcp_output_bytes_total", "FCP bytes the port wrote out, counted by the MiB", &kavclient::Port::fcp_output_mb, CounterUnit::unbounded, kMebibyte},
};

const CounterRow<kavclient::NodeFcp> kFcpCounters[] = {
  {"kavon_fibrechannel_fcp_tx_operations_total", "FCP operations the local node sent", &kavclient::NodeFcp::send_ops, CounterUnit::frames},
  {"kavon_fibrechannel_fcp_rx_operations_total", "FCP operations the local node received", &kavclient::NodeFcp::rcv_ops, CounterUnit::frames},
  {"kavon_fibrechannel_fcp_tx_bytes_total", "FCP bytes the local node sent", &kavclient::NodeFcp::send_bytes, CounterUnit::bytes},
  {"kavon_fibrechannel_fcp_rx_bytes_total", "FCP bytes the local node received", &kavclient::NodeFcp::rcv_bytes, CounterUnit::bytes},
  {"kavon_fibrechannel_fcp_tx_errors_total", "FCP send errors of the local node", &kavclient::NodeFcp::send_errors, CounterUnit::frames},
  {"kavon_fibrechannel_fcp_rx_errors_total", "FCP receive errors of the local node", &kavclient::NodeFcp::rcv_errors, CounterUnit::frames},
  {"kavon_fibrechannel_fcp_tx_discards_total", "FCP sends the local node discarded", &kavclient::NodeFcp::send_discards, CounterUnit::frames},
  {"kavon_fibrechannel_fcp_rx_discards_total", "FCP receptions the local node discarded", &kavclient::NodeFcp::rcv_discards, CounterUnit::frames},
};

const CounterRow<kavclient::Node> kNodeCounters[] = {
  {"kavon_fibrechannel_node_tx_operations_total", "Operations the local node sent", &kavclient::Node::send_ops, CounterUnit::frames},
  {"kavon_fibrechannel_node_rx_operations_total", "Operations the local node received", &kavclient::Node::rcv_ops, CounterUnit::frames},
  {"kavon_fibrechannel_node_tx_bytes_total", "Bytes the local node sent", &kavclient::Node::send_bytes, CounterUnit::bytes},
  {"kavon_fibrechannel_node_rx_bytes_total", "Bytes the local node received", &kavclient::Node::rcv_bytes, CounterUnit::bytes},
  {"kavon_fibrechannel_node_tx_errors_total", "Send errors of the local node", &kavclient::Node::send_errors, CounterUnit::frames},
  {"kavon_fibrechannel_node_rx_errors_total", "Receive errors of the local node", &kavclient::Node::rcv_errors, CounterUnit::frames},
  {"kavon_fibrechannel_node_tx_discards_total", "Sends the local node discarded", &kavclient::Node::send_discards, CounterUnit::frames},
  {"kavon_fibrechannel_node_rx_discards_total", "Receptions the local node discarded", &kavclient::Node::rcv_discards, CounterUnit::frames},
};

const GaugeRow<kavclient::Node> kNodeGauges[] = {
  {"kavon_fibrechannel_node_ports", "Ports of the local node", &kavclient::Node::port_count},
  {"kavon_fibrechannel_remote_nodes", "Remote nodes the local node sees", &kavclient::Node::remote_node_count},
};
// clang-format on

// The probe's metrics as it writes them: families declared in the order of the tables.
// A help text is a string or a function that makes it: the metrics of remote nodes and
// LUNs come by the thousand, their family once, so their help is made only for the first.
class Writer {
 public:
  Writer(CounterExtender& counters, ProbeWindow window, Exposition& e)
      : counters_(counters), window_(window), e_(e) {}

  template <class Help>
  void gauge(std::string_view name, const Help& help, const Labels& labels, double value) {
    family(name, MetricType::gauge, help).add(labels, value);
  }
  template <class Help>
  void info(std::string_view name, const Help& help, const Labels& labels) {
    gauge(name, help, labels, 1.0);
  }
  // A 32-bit counter reading, extended across wraps; a reading of a 64-bit object, or one
  // beyond 32 bits, is already wide and goes out as it is.
  template <class Help>
  void counter(std::string_view name, const Help& help, const Labels& labels, const Value& v,
               CounterUnit unit, double speed, uint64_t scale = 1) {
    if (!v.ok() || v.number < 0) return;
    uint64_t out = uint64_t(v.number);
    if (!v.wide && v.number <= kMaxCounter32) {
      std::string key(name);
      for (const Label& l : labels) {
        key += '\0';
        key += l.value;
      }
      out = counters_.extend(key, uint32_t(v.number), max_counter_rate(unit, speed), window_);
    }
    family(name, MetricType::counter, help).add(labels, out * scale);
  }

 private:
  template <class Help>
  Family& family(std::string_view name, MetricType type, const Help& help) {
    auto it = declared_.find(name);
    if (it != declared_.end()) return *it->second;
    Family* f;
    if constexpr (std::is_invocable_v<const Help&>)
      f = &e_.family(name, type, help());
    else
      f = &e_.family(name, type, help);
    declared_.emplace(name, f);
    return *f;
  }

  CounterExtender& counters_;
  ProbeWindow window_;
  Exposition& e_;
  // By the names the writer passes: constant texts, so the views stay valid.
  std::unordered_map<std::string_view, Family*> declared_;
};

template <class G, size_t N>
void counters(Writer& w, const CounterRow<G> (&rows)[N],
              std::span<const kavclient::Field<G>> fields, const G& group, const Labels& labels,
              double speed) {
  for (const CounterRow<G>& r : rows)
    w.counter(
        r.name, [&] { return with_suffixes(r.help, {suffix_of(fields, r.member)}); }, labels,
        group.*(r.member), r.unit, speed, r.scale);
}

double port_speed(const kavclient::Port& p) {
  if (!p.speed.ok()) return 0;
  return speed_bytes(p.speed.number).value_or(0);
}

void port_metrics(Writer& w, const kavclient::Port& p, const std::string& fc_host) {
  using kavclient::Port;
  auto pf = kavclient::port_fields();
  auto cf = kavclient::connector_fields();
  Labels id = {{"fc_host", fc_host}, {"port_name", wwn_label(p.wwn.text)}};

  Labels info = id;
  info.push_back({"port_id", p.fc_address.ok() ? lower_hex(p.fc_address.text) : ""});
  info.push_back({"port_state", p.state.ok() ? port_state_text(p.state.number) : ""});
  info.push_back({"speed", p.speed.ok() ? speed_text(p.speed.number) : ""});
  info.push_back({"manufacturer", text_or_empty(p.vendor)});
  info.push_back({"serial_number", text_or_empty(p.serial_number)});
  info.push_back({"driver_version", text_or_empty(p.driver_version)});
  info.push_back({"symbolic_name", text_or_empty(p.description)});
  info.push_back({"supported_classes", p.supported_classes.ok()
                                           ? kavclient::classes_text(p.supported_classes.text)
                                           : ""});
  w.info(
      "kavon_fibrechannel_info",
      with_suffixes("Port identity and state; always 1",
                    {suffix_of(pf, &Port::fc_address), suffix_of(pf, &Port::state),
                     suffix_of(pf, &Port::speed), suffix_of(pf, &Port::vendor),
                     suffix_of(pf, &Port::serial_number), suffix_of(pf, &Port::driver_version),
                     suffix_of(pf, &Port::description), suffix_of(pf, &Port::supported_classes)}),
      info);

  if (p.speed.ok()) {
    if (std::optional<double> b = speed_bytes(p.speed.number))
      w.gauge("kavon_fibrechannel_speed_bytes",
              with_suffixes("Port speed in bytes per second", {suffix_of(pf, &Port::speed)}), id,
              *b);
  }
  if (p.state.ok())
    w.gauge("kavon_fibrechannel_port_enabled",
            with_suffixes("1 unless the port state is Disabled", {suffix_of(pf, &Port::state)}), id,
            p.state.number != kPortDisabled ? 1.0 : 0.0);

  // The agent answers every connector of a port alike: the first one that answered speaks
  // for the port's link.
  for (const kavclient::Connector& c : p.connectors) {
    if (!c.link_state.ok()) continue;
    w.gauge("kavon_fibrechannel_link_up",
            with_suffixes("1 when the port's link is up",
                          {suffix_of(cf, &kavclient::Connector::link_state)}),
            id, c.link_state.number == kLinkUp ? 1.0 : 0.0);
    break;
  }
  for (const kavclient::Connector& c : p.connectors) {
    if (!c.link_transitions.ok()) continue;
    w.counter("kavon_fibrechannel_link_transitions_total",
              with_suffixes("Link state changes of the port",
                            {suffix_of(cf, &kavclient::Connector::link_transitions)}),
              id, c.link_transitions, CounterUnit::unbounded, 0);
    break;
  }
  counters(w, kPortCounters, pf, p, id, port_speed(p));
}

void remote_metrics(Writer& w, const kavclient::RemoteNode& r, const Labels& node_id) {
  auto rf = kavclient::remote_fields();
  auto sf = kavclient::remote_scsi_fields();
  auto pf = kavclient::remote_port_fields();
  auto lf = kavclient::lun_fields();
  Labels id = node_id;
  id.push_back({"remote_node_name", wwn_label(r.wwn.text)});

  if (r.port_count.ok())
    w.gauge(
        "kavon_fibrechannel_remote_node_ports",
        [&] {
          return with_suffixes("Ports of the remote node",
                               {suffix_of(rf, &kavclient::RemoteNode::port_count)});
        },
        id, double(r.port_count.number));
  const Value& blocked = r.scsi.blocked;
  if (blocked.ok() && (blocked.number == kBlocked || blocked.number == kNotBlocked))
    w.gauge(
        "kavon_fibrechannel_remote_node_blocked",
        [&] {
          return with_suffixes("1 when the local node blocks the remote node",
                               {suffix_of(sf, &kavclient::RemoteScsi::blocked)});
        },
        id, blocked.number == kBlocked ? 1.0 : 0.0);
  if (r.scsi.lun_count.ok())
    w.gauge(
        "kavon_fibrechannel_remote_node_luns",
        [&] {
          return with_suffixes("Logical units of the remote node",
                               {suffix_of(sf, &kavclient::RemoteScsi::lun_count)});
        },
        id, double(r.scsi.lun_count.number));
  for (const kavclient::RemotePort& p : r.ports) {
    if (!p.wwn.ok()) continue;
    Labels l = id;
    l.push_back({"remote_port_name", wwn_label(p.wwn.text)});
    l.push_back({"port_id", p.fc_address.ok() ? lower_hex(p.fc_address.text) : ""});
    w.info(
        "kavon_fibrechannel_remote_port_info",
        [&] {
          return with_suffixes(
              "A port of the remote node and its address; always 1",
              {kavclient::kRemotePortOid, suffix_of(pf, &kavclient::RemotePort::fc_address)});
        },
        l);
  }
  // One label set for all the LUNs, its last two values set for each.
  Labels l = id;
  l.push_back({"lun", ""});
  l.push_back({"inquiry", ""});
  std::string& number = l[l.size() - 2].value;
  std::string& inquiry = l.back().value;
  for (const kavclient::Lun& lun : r.luns) {
    number = lun.scsi2.ok() ? std::to_string(lun.scsi2.number) : std::to_string(lun.index);
    inquiry.assign(lun.inquiry.ok() ? std::string_view(lun.inquiry.text) : std::string_view());
    w.info(
        "kavon_fibrechannel_lun_info",
        [&] {
          return with_suffixes(
              "A logical unit of the remote node: its number and inquiry text; always 1",
              {suffix_of(lf, &kavclient::Lun::scsi2), suffix_of(lf, &kavclient::Lun::inquiry)});
        },
        l);
  }
}

void node_metrics(Writer& w, const kavclient::Tree& t, const kavclient::Node& n) {
  auto nf = kavclient::node_fields();
  std::string fc_host;
  double speed = 0;
  if (n.index < t.adapters.size()) {  // local node n belongs to adapter n
    const kavclient::Adapter& a = t.adapters[n.index];
    fc_host = text_or_empty(a.name);
    for (const kavclient::Port& p : a.ports) speed = std::max(speed, port_speed(p));
  }
  Labels id = {{"fc_host", fc_host}, {"node_name", wwn_label(n.wwn.text)}};
  for (const GaugeRow<kavclient::Node>& g : kNodeGauges) {
    const Value& v = n.*(g.member);
    if (v.ok())
      w.gauge(
          g.name, [&] { return with_suffixes(g.help, {suffix_of(nf, g.member)}); }, id,
          double(v.number));
  }
  counters(w, kFcpCounters, kavclient::node_fcp_fields(), n.fcp, id, speed);
  counters(w, kNodeCounters, nf, n, id, speed);
  for (const kavclient::RemoteNode& r : n.remote_nodes)
    if (r.wwn.ok()) remote_metrics(w, r, id);
}

}  // namespace

std::string speed_text(int64_t code) {
  const char* t = kavclient::code_text(kavclient::kPortSpeeds, code);
  return t ? t : std::to_string(code);
}

std::string port_state_text(int64_t code) {
  const char* t = kavclient::code_text(kavclient::kPortStates, code);
  return t ? t : std::to_string(code);
}

std::string wwn_label(std::string_view wwn) {
  std::string out(wwn);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

void tree_metrics(const kavclient::Tree& t, CounterExtender& counters, ProbeWindow window,
                  Exposition& e) {
  Writer w(counters, window, e);
  auto hf = kavclient::host_fields();
  auto af = kavclient::adapter_fields();
  using kavclient::Adapter;
  using kavclient::Host;

  w.gauge("kavon_scrape_duration_seconds", "Time the agent's tree scan took.", {},
          std::chrono::duration<double>(t.duration).count());
  if (t.driver.up)
    w.gauge("kavon_driver_up",
            "1 when the agent's driver session answers; 0 when it is closed or timing out.", {},
            *t.driver.up ? 1.0 : 0.0);
  if (t.agent.fcget)
    w.gauge("kavon_agent_fcget_enabled", "1 when the agent serves FCGET requests.", {},
            *t.agent.fcget ? 1.0 : 0.0);
  if (t.agent.revision.ok())
    w.info("kavon_agent_info", "The agent's revision; always 1 (REV).",
           {{"revision", t.agent.revision.text}});

  const Host& h = t.host;
  if (h.vendor.ok() || h.os.ok() || h.processor.ok() || h.platform.ok())
    w.info("kavon_host_info",
           with_suffixes("The agent's host: hardware provider, operating system, instruction "
                         "set, platform; always 1",
                         {suffix_of(hf, &Host::vendor), suffix_of(hf, &Host::os),
                          suffix_of(hf, &Host::processor), suffix_of(hf, &Host::platform)}),
           {{"vendor", text_or_empty(h.vendor)},
            {"os", text_or_empty(h.os)},
            {"processor", text_or_empty(h.processor)},
            {"platform", text_or_empty(h.platform)}});
  if (h.processors.ok())
    w.gauge("kavon_host_processors",
            with_suffixes("Processors of the agent's host", {suffix_of(hf, &Host::processors)}), {},
            double(h.processors.number));

  if (t.adapter_count.ok())
    w.gauge("kavon_fibrechannel_adapters",
            with_suffixes("Fibre Channel adapters of the host", {kavclient::kAdapterCountOid}), {},
            double(t.adapter_count.number));
  for (const Adapter& a : t.adapters) {
    if (!a.name.ok()) continue;
    Labels id = {{"fc_host", a.name.text}};
    Labels info = id;
    info.push_back({"model", text_or_empty(a.model)});
    info.push_back({"bus_type", text_or_empty(a.bus_type)});
    info.push_back({"bus_location", text_or_empty(a.bus_location)});
    w.info("kavon_fibrechannel_adapter_info",
           with_suffixes("The adapter's model and bus; always 1",
                         {suffix_of(af, &Adapter::model), suffix_of(af, &Adapter::bus_type),
                          suffix_of(af, &Adapter::bus_location)}),
           info);
    if (a.port_count.ok())
      w.gauge("kavon_fibrechannel_adapter_ports",
              with_suffixes("Ports of the adapter", {suffix_of(af, &Adapter::port_count)}), id,
              double(a.port_count.number));
    for (const kavclient::Port& p : a.ports)
      if (p.wwn.ok()) port_metrics(w, p, a.name.text);
  }
  for (const kavclient::Node& n : t.nodes)
    if (n.wwn.ok()) node_metrics(w, t, n);
}

}  // namespace kavgate
