#include "snmp/columns.h"

#include <cstring>

#include "client/object_table.h"

namespace kavsnmp {

namespace {

using S = Syntax;

// In OID order. 64-bit counters of the agent are rows with Syntax::counter64.
constexpr Column kColumns[] = {
    {"1.2.0",     "kavFcSubRevision",          "",    S::text},
    {"2.3.0",     "kavHostVendor",             "",    S::text},
    {"2.4.0",     "kavHostOs",                 "",    S::text},
    {"2.6.0",     "kavHostProcessor",          "",    S::text},
    {"2.7.0",     "kavHostProcessors",         "",    S::integer},
    {"2.8.0",     "kavHostPlatform",           "",    S::text},
    {"2.9.0",     "kavHostMibVersion",         "",    S::text},
    {"2.11.0",    "kavHostFcpManualId",        "",    S::integer},
    {"2.13.0",    "kavHostAgentVersion",       "",    S::text},
    {"2.14.0",    "kavHostUptime",             "",    S::unsigned32},
    {"3.1.0",     "kavAdapterCount",           "",    S::integer},
    {"3.2.1.2",   "kavAdapterName",            "I",   S::text},
    {"3.3.1.1",   "kavAdapterPortCount",       "A",   S::integer},
    {"3.3.1.2",   "kavAdapterBusType",         "A",   S::text},
    {"3.3.1.3",   "kavAdapterBusLocation",     "A",   S::text},
    {"3.3.1.4",   "kavAdapterModel",           "A",   S::text},
    {"3.4.1.2",   "kavAdapterPortWwn",         "AI",  S::wwn},
    {"3.5.1.2",   "kavPortHardware",           "P",   S::text},
    {"3.5.1.3",   "kavPortSpeed",              "P",   S::integer},
    {"3.5.1.4",   "kavPortDuplex",             "P",   S::integer},
    {"3.5.1.5",   "kavPortState",              "P",   S::integer},
    {"3.5.1.6",   "kavPortNet",                "P",   S::integer},
    {"3.5.1.7",   "kavPortVendor",             "P",   S::text},
    {"3.5.1.8",   "kavPortRevision",           "P",   S::text},
    {"3.5.1.9",   "kavPortSerialNumber",       "P",   S::text},
    {"3.5.1.10",  "kavPortDescription",        "P",   S::text},
    {"3.5.1.11",  "kavPortDriverVersion",      "P",   S::text},
    {"3.5.1.12",  "kavPortConnectorCount",     "P",   S::integer},
    {"3.6.1.2",   "kavConnectorPhysType",      "PI",  S::integer},
    {"3.6.1.3",   "kavConnectorLinkState",     "PI",  S::integer},
    {"3.6.1.4",   "kavConnectorType",          "PI",  S::integer},
    {"3.6.1.5",   "kavConnectorLinkTransitions", "PI", S::counter32},
    {"3.7.1.1",   "kavFcPortTopology",         "P",   S::integer},
    {"3.7.1.2",   "kavFcPortWwn",              "P",   S::wwn},
    {"3.7.1.3",   "kavFcPortTopologyControl",  "P",   S::integer},
    {"3.7.1.4",   "kavFcPortFactoryWwn",       "P",   S::wwn},
    {"3.7.1.7",   "kavFcPortFcAddress",        "P",   S::octets},
    {"3.7.1.13",  "kavFcPortSupportedClasses", "P",   S::octets},
    {"3.7.1.14",  "kavFcPortLoopDuplex",       "A",   S::integer},
    {"3.7.1.15",  "kavFcPortTxSequences",      "P",   S::counter32},
    {"3.7.1.16",  "kavFcPortRxSequences",      "P",   S::counter32},
    {"3.7.1.17",  "kavFcPortTxBytes",          "P",   S::counter32},
    {"3.7.1.18",  "kavFcPortRxBytes",          "P",   S::counter32},
    {"3.7.1.19",  "kavFcPortTxErrors",         "P",   S::counter32},
    {"3.7.1.20",  "kavFcPortRxErrors",         "P",   S::counter32},
    {"3.7.1.21",  "kavFcPortTxDiscards",       "P",   S::counter32},
    {"3.7.1.22",  "kavFcPortRxDiscards",       "P",   S::counter32},
    {"3.7.1.23",  "kavFcPortInvalidCrcs",      "P",   S::counter32},
    {"3.7.1.24",  "kavFcPortBadChars",         "P",   S::counter32},
    {"3.7.1.25",  "kavFcPortLossOfSignals",    "P",   S::counter32},
    {"3.7.1.26",  "kavFcPortLossOfSyncs",      "P",   S::counter32},
    {"3.7.1.27",  "kavFcPortLinkFailures",     "P",   S::counter32},
    {"3.8.1.1",   "kavFcPortHcTxSequences",    "P",   S::counter64},
    {"3.8.1.2",   "kavFcPortHcRxSequences",    "P",   S::counter64},
    {"3.8.1.3",   "kavFcPortHcTxBytes",        "P",   S::counter64},
    {"3.8.1.4",   "kavFcPortHcRxBytes",        "P",   S::counter64},
    {"3.8.1.5",   "kavFcPortHcTxErrors",       "P",   S::counter64},
    {"3.8.1.6",   "kavFcPortHcRxErrors",       "P",   S::counter64},
    {"3.8.1.7",   "kavFcPortHcTxDiscards",     "P",   S::counter64},
    {"3.8.1.8",   "kavFcPortHcRxDiscards",     "P",   S::counter64},
    {"3.8.1.9",   "kavFcPortHcInvalidCrcs",    "P",   S::counter64},
    {"3.8.1.10",  "kavFcPortHcBadChars",       "P",   S::counter64},
    {"3.8.1.11",  "kavFcPortHcLossOfSignals",  "P",   S::counter64},
    {"3.8.1.12",  "kavFcPortHcLossOfSyncs",    "P",   S::counter64},
    {"3.8.1.13",  "kavFcPortHcLinkFailures",   "P",   S::counter64},
    {"3.8.1.14",  "kavFcPortHcTxFrames",       "P",   S::counter64},
    {"3.8.1.15",  "kavFcPortHcRxFrames",       "P",   S::counter64},
    {"3.8.1.16",  "kavFcPortHcTxWords",        "P",   S::counter64},
    {"3.8.1.17",  "kavFcPortHcRxWords",        "P",   S::counter64},
    {"3.8.1.18",  "kavFcPortHcErrorFrames",    "P",   S::counter64},
    {"3.8.1.19",  "kavFcPortHcFcpInputMegabytes", "P",   S::counter64},
    {"3.8.1.20",  "kavFcPortHcFcpOutputMegabytes", "P",   S::counter64},
    {"4.1.0",     "kavNodeCount",              "",    S::unsigned32},
    {"4.2.1.2",   "kavNodeWwn",                "I",   S::wwn},
    {"4.3.1.2",   "kavNodePortCount",          "N",   S::integer},
    {"4.3.1.3",   "kavNodeRemoteNodeCount",    "N",   S::integer},
    {"4.3.1.4",   "kavNodeType",               "N",   S::text},
    {"4.3.1.5",   "kavNodeVendor",             "N",   S::text},
    {"4.3.1.7",   "kavNodeFcpEnabled",         "N",   S::integer},
    {"4.3.1.9",   "kavNodeSendOps",            "N",   S::counter32},
    {"4.3.1.10",  "kavNodeRcvOps",             "N",   S::counter32},
    {"4.3.1.11",  "kavNodeSendBytes",          "N",   S::counter32},
    {"4.3.1.12",  "kavNodeRcvBytes",           "N",   S::counter32},
    {"4.3.1.13",  "kavNodeSendErrors",         "N",   S::counter32},
    {"4.3.1.14",  "kavNodeRcvErrors",          "N",   S::counter32},
    {"4.3.1.15",  "kavNodeSendDiscards",       "N",   S::counter32},
    {"4.3.1.16",  "kavNodeRcvDiscards",        "N",   S::counter32},
    {"4.3.1.17",  "kavNodeIoMetrics",          "N",   S::text},
    {"4.3.1.18",  "kavNodeMbMetrics",          "N",   S::text},
    {"4.4.1.1",   "kavFcpName",                "N",   S::text},
    {"4.4.1.2",   "kavFcpStatus",              "N",   S::text},
    {"4.4.1.3",   "kavFcpClassPrefs",          "N",   S::text},
    {"4.4.1.6",   "kavFcpSendOps",             "N",   S::counter32},
    {"4.4.1.7",   "kavFcpRcvOps",              "N",   S::counter32},
    {"4.4.1.8",   "kavFcpSendBytes",           "N",   S::counter32},
    {"4.4.1.9",   "kavFcpRcvBytes",            "N",   S::counter32},
    {"4.4.1.10",  "kavFcpSendErrors",          "N",   S::counter32},
    {"4.4.1.11",  "kavFcpRcvErrors",           "N",   S::counter32},
    {"4.4.1.12",  "kavFcpSendDiscards",        "N",   S::counter32},
    {"4.4.1.13",  "kavFcpRcvDiscards",         "N",   S::counter32},
    {"4.6.1.2",   "kavNodePortWwn",            "NI",  S::wwn},
    {"4.7.1.2",   "kavRemoteWwn",              "NI",  S::wwn},
    {"4.8.1.1",   "kavRemotePortCount",        "NR",  S::integer},
    {"4.8.1.2",   "kavRemoteType",             "NR",  S::octets},
    {"4.8.1.3",   "kavRemoteClasses",          "NR",  S::octets},
    {"4.9.1.1",   "kavScsiServiceClass",       "NR",  S::integer},
    {"4.9.1.2",   "kavScsiTargetId",           "NR",  S::integer},
    {"4.9.1.3",   "kavScsiBlocked",            "NR",  S::integer},
    {"4.9.1.4",   "kavScsiLunCount",           "NR",  S::integer},
    {"4.9.1.6",   "kavScsiType",               "NR",  S::integer},
    {"4.11.1.2",  "kavRemotePortWwn",          "NRI", S::wwn},
    {"4.12.1.1",  "kavRemotePortFcAddress",    "NRP", S::octets},
    {"4.13.1.2",  "kavLunScsi2",               "NRI", S::integer},
    {"4.13.1.3",  "kavLunScsi3",               "NRI", S::octets},
    {"4.13.1.5",  "kavLunInquiry",             "NRI", S::text},
    {"4.13.1.10", "kavLunInquiryOctets",       "NRI", S::octets},
    {"5.1.0",     "kavEventLogSize",           "",    S::unsigned32},
};

}  // namespace

std::span<const Column> columns() { return kColumns; }

const Column* find_column(std::string_view suffix) {
  for (const Column& c : kColumns)
    if (suffix == c.suffix) return &c;
  return nullptr;
}

bool settable(std::string_view suffix) {
  const kavclient::ObjectRow* row = kavclient::find_object(suffix);
  return row != nullptr && row->set;
}

const char* syntax_name(Syntax s) {
  switch (s) {
    case S::integer: return "Integer32";
    case S::unsigned32: return "Unsigned32";
    case S::counter32: return "Counter32";
    case S::counter64: return "Counter64";
    case S::text: return "DisplayString";
    case S::octets: return "OCTET STRING";
    case S::wwn: return "KavWwn";
    case S::bits: return "BITS";
  }
  return "";
}

}  // namespace kavsnmp
