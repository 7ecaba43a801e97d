// The settings: the option table and every setting of the agent, with the texts of
// their values. Their readers (the command line and the configuration file) are in
// cfgread.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Kind of a row, bits 16 to 19 of copt_entry::type.
constexpr uint32_t COPT_INT = 0x10000;    // unsigned 32-bit number
constexpr uint32_t COPT_STR = 0x20000;    // text, at most 255 characters
constexpr uint32_t COPT_BOOL = 0x40000;   // enable setting, 0 = enabled
constexpr uint32_t COPT_PERMS = 0x80000;  // permission bits r/w/x
constexpr uint32_t COPT_KIND = 0xF0000;

constexpr int COPT_STRLEN = 256;  // size of every text setting

struct copt_entry {
  const char* opt;  // command-line switch; null in ginfos
  const char* key;  // configuration key and CONFIG name; null ends a table
  void* target;     // uint32_t word or char[COPT_STRLEN]
  uint32_t type;
  const char* desc;  // usage text; null in ginfos
};

extern const copt_entry copts[];
extern const copt_entry ginfos[];

// Settings, in table order.
extern char cfgfn[COPT_STRLEN];
extern uint32_t httpport;
extern char htmlbase[COPT_STRLEN];
extern char classbase[COPT_STRLEN];
extern char imagebase[COPT_STRLEN];
extern char urlfn[COPT_STRLEN];
extern char errorhtml[COPT_STRLEN];
extern uint32_t debug;
extern uint32_t http_cfg;
extern uint32_t rev_cfg;
extern uint32_t echo_cfg;
extern uint32_t stats_cfg;
extern uint32_t debug_cfg;
extern uint32_t conf_cfg;
extern char logfn[COPT_STRLEN];
extern uint32_t logom;
extern uint32_t logflg;
extern char fclogfn[COPT_STRLEN];
extern uint32_t fclogom;
extern uint32_t fclogfs;
extern uint32_t link_cfg;  // 0 (enabled): log names may be symbolic links
extern uint32_t fcg_cfg;
extern uint32_t fcs_cfg;
extern uint32_t sock_rxto;
extern uint32_t peer_maxconn;  // open connections of one peer address; 0 = no limit
extern uint32_t sock_txto;     // seconds a reply waits for its peer when RecvTimeOut is 0
extern char listen_addr[COPT_STRLEN];  // "*" (or empty): every address of both families
extern uint32_t check_cfg;  // -check: report the settings and exit

extern int cfgdone;

// 0 when word is one of the enabling words (ignoring case), else 1.
uint32_t str2bool(const char* word);
// "enabled" for 0, "disabled" otherwise; returns the length.
int bool2str(uint32_t value, char* dest);
// r/R 0x40, w/W 0x20, x/X 0x10; other characters ignored.
uint32_t str2perms(const char* text);
// Three characters "rwx" or "-" and a terminating zero; returns 3.
int perms2str(uint32_t bits, char* dest);

// Unsigned number with the base by its prefix (0x, 0, decimal); no digits = 0.
uint32_t str2num(const char* text);

// Stores value into the row's setting by its kind (text cut at 255).
void copt_store(const copt_entry* row, const char* value);
// The row whose opt (switch) or key equals text exactly, or null.
const copt_entry* copt_find_opt(const char* opt);
const copt_entry* copt_find_key(const char* key);

// The value of a row as CONFIG and the configuration check show it, at dest (terminated
// within size).
void conf_value(const copt_entry* row, char* dest, size_t size);
