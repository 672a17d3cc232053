/*
 * Turns the command line into SimOptions and builds the help text. ParseSimArgs walks the
 * arguments once and fills a local SimOptions, including the per-instrument defaults for physics,
 * stream shape and faults. Each option takes its value through a lambda that advances the index.
 * Only after the loop does it check the links and models, derive the replay size and chunk size,
 * and dry-parse every --model text against the finished defaults, so the position of an option
 * does not matter and *out is written only on success. The help's model list and table come from
 * the model table, so the help shows the same names and codes that the parser accepts.
 */
#include "SimOptions.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "SimUdpFace.h"

namespace plrn::sim {

namespace {

bool ToDouble(const std::string& text, double* out) {
    // This check is needed because strtod on "" consumes nothing, which leaves end equal to
    // c_str(); that passes the full-consumption test and would read as 0.
    if (text.empty()) return false;
    char* end = nullptr;
    // The whole string must be consumed, and NaN, infinities and negatives are refused, so "1e5"
    // gives 100000 while "1e5x" and "-3" fail; *out is only written on success.
    double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v) || v < 0) return false;
    *out = v;
    return true;
}
bool ToU64(const std::string& text, std::uint64_t* out) {
    if (text.empty()) return false;
    // from_chars in base 10 takes no sign or whitespace for unsigned, so "+5" and "-1" fail; a
    // value past 2^64-1 gives result_out_of_range and fails too.
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, 10);
    return ec == std::errc() && p == text.data() + text.size();
}
bool ToI64(const std::string& text, std::int64_t* out) {
    if (text.empty()) return false;
    // The signed form accepts a leading '-', which --pair needs for negative delays.
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, 10);
    return ec == std::errc() && p == text.data() + text.size();
}
std::vector<std::string> Split(const std::string& text, char sep) {
    // Empty pieces are kept, so "a::b" gives {"a","","b"} and "" gives {""}; the result always has
    // at least one element, which lets callers read parts[0] without checking.
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (true) {
        std::size_t next = text.find(sep, pos);
        parts.push_back(text.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return parts;
}

// One line per row of the model table: its name, type code, geometry, T2
// unit and resolution codes.
std::string ModelLines() {
    // The column headers line up with the widths of the snprintf format below.
    std::string text =
        "  model     type    boards  channels  T2 unit (0xEB90B084)  resolution codes (res=)\n";
    for (const ModelInfo& info : Models()) {
        // snprintf cuts a row longer than the buffer instead of overrunning it.
        char line[160];
        // T2 unit text, e.g. code 6 gives "64 ps (6)". Each model's resolution range runs from its
        // first window code to kLastWindowCode.
        const std::string unit =
            std::to_string(T2UnitPs(info)) + " ps (" + std::to_string(info.t2UnitCode) + ")";
        std::snprintf(line, sizeof line, "  %-8s  0x%04X  %-6d  %-8d  %-20s  %u to %u\n", info.name,
                      static_cast<unsigned>(info.typeCode), info.boards, info.channels, unit.c_str(),
                      static_cast<unsigned>(info.firstWindowCode), static_cast<unsigned>(kLastWindowCode));
        text += line;
    }
    return text;
}

}  // namespace

// The help is joined from raw strings with ModelNames and ModelLines, so a model added to the
// table appears here without editing this text.
std::string SimHelpText() {
    return R"(plrnsim: emulated TCSPC instruments for tests and benchmarks

Usage: plrnsim --udp <ipv4:port> | --usb <socket path>  --model <MODEL>[,key=value...] [--model ...] [options]

Links
  --udp <ipv4:port>       serve the instruments over UDP on 127.x.x.x only; port 0 lets the
                          system choose; one socket per UDP instrument (a fixed port counts up);
                          prints "udp <ipv4>:<port>" per instrument before "ready"
  --usb <socket path>     serve the instruments over the USB emulation socket (SEQPACKET)
                          With both links the first model goes to UDP and the rest to USB,
                          unless a model says link=udp or link=usb.
  --datagram <bytes>      UDP data datagram size, multiple of 4, 64..65504 (default 4088)
  --usb-reply <place>     where a USB instrument puts a register reply that is due while its
                          stream runs: own (a transfer of its own, the default); behind (behind
                          a partial packet of stream data, in one transfer); front (in front of
                          stream data, in one transfer); split (its first 4 bytes end a
                          transfer, with the stream data due before them, its last 4 begin the
                          next, in front of the stream's next data); none (a read taken while
                          the stream runs is not answered). behind, front and the second half
                          of split wait for stream data to go with, 1 s at most. Each placed
                          reply is said on standard error ("usb 1A2B reply behind 24 stream
                          bytes"), as is each read left unanswered

Models: )" +
           ModelNames(" ") + R"(; keys after the name:
  serial=<hex>            serial number (register 0xEB90B0F4)
  part=<hex>              part number (0xEB90B0F3)
  boards=<n>+<n>...|0x<mask>   boards present (default all), e.g. VN3820,boards=0+1+3
  res=<code>              time-window resolution code the instrument starts with (0xEB90B082 of
                          every board; T3 and T1 bins of 1 << code ps): a code of the model's
                          resolution list (table below), from its first code to 25; default its
                          first code. A code written later outside the list is kept and read
                          back; one below the list bins at 1 << code ps as well, one above 25 at
                          2^25 ps
  ready=<n>               value of the ready flag 0xEB90B097 (default 1)
  fw=<hex>                firmware word 0xEB90B0FB
  link=udp|usb            which link serves the instrument

)" + ModelLines() +
           R"(
Time units
  T2 time fields count the model's own unit (T2 unit above); register 0xEB90B084 answers its
  code. T3 bins and T1 histogram bins are the board's time-window resolution (res= above).
  Ground truth files are in ps.

Data model (deterministic for a seed)
  --seed <n>              seed of every random choice (default 1)
  --sync <Hz>             sync (start) frequency (default 10e6)
  --rate <Hz>             event rate of every channel (default 1e5)
  --rate <ch>=<Hz>        event rate of one instrument channel (board * slots + channel)
  --pair <a>:<b>:<delay ps>:<Hz>   correlated pairs: channel b fires delay ps after channel a
  --triple <a>:<b>:<c>:<delay b ps>:<delay c ps>:<Hz>
                          correlated triples: b and c fire their delays after a
  --marker <Hz>[:<bits>]  Poisson markers with these marker bits (default bits 1)
  --decay <ps>            events follow the sync with this exponential decay (default off)
  --overflow-start <n>    value of a stream's first overflow word (default 1)
  --ittr-period <us>      ITTR period when register 0xEB90B0D2 holds 0 (default 1000)
  --t1-ready-at-target    a T1 channel reports ready once the round's target is reached (at
                          high rates microseconds after the start), not at the interval's end

Stream pacing
  --stream-rate realtime  data as fast as the model's time runs (default)
  --stream-rate <MB/s>    a fixed byte rate (1 MB = 10^6 bytes)
                          (a stream faster than the emulator can make runs at its speed)
  --stream-rate max       unthrottled (benchmarks); replays a 16 MiB body unless --replay-mb
  --replay-mb <n>         generate about n MiB of data once and replay it (0 = never)
  --flush-us <n>          a package or data unit closes after n us of model time (default 1000)
  --storage-mb <n>        the instrument's own storage of a paced stream (default 256): data the
                          host does not take in time wait there; when it is full the data made
                          meanwhile are lost and the stream carries the storage mark EB 90 B0 CA
                          and a value word (the stream's overflows so far) where its data resume,
                          and the TTTR (ITTR) overflow register 0xEB90B0CA (0xEB90B0CB) of every
                          board answers that number until the next stream starts (a
                          value poked there stays)

Recording
  --log <file>            one line per request received, before it is acted upon:
                          "<link> <serial as 8 hex digits> <request bytes in upper-case hex>",
                          e.g. "udp 00016001 EB 90 A0 92 00 00 00 01"; link is udp or usb;
                          a UDP datagram that is no command frame is logged with all its bytes
  --stream-out <file>     every stream byte the instruments emit (head, data, end word) and
                          every T1 frame, in order, as raw bytes
  --stream-hash <file>    the same bytes as a count and a 64-bit check value, written at the
                          end as one line "<bytes> <value as 16 hex digits>" (no copy is kept)
  --truth-out <file>      the generated events, one line each:
                          "E <channel> <time ps> <sync>" event (with " <serial>" for a member of
                          a correlated pair or triple), "M <bits> <time ps> <sync>" marker,
                          "I <channel> <count> <period>" ITTR intensity (turns replay off)
  --t1-truth-out <file>   for every T1 frame sent, the histogram the instrument counted:
                          board, channel, round (0-based per board), bins, then one count
                          per bin, each a 32-bit little-endian number

Faults (repeatable): --fault <kind>[,word=<hex>][,skip=<n>][,every=<n>][,count=<n>][,delay-ms=<n>]
                            [,chance=<p>]
  drop-reply, late-reply (delay-ms, default 600), dup-reply, wrong-echo (byte 3 of the echo
  changed), wrong-value (value XOR 1, so read-backs fail): replies; word= picks the 4 echo bytes.
  drop-datagram, reorder-datagram (sent after the next one): UDP data datagrams.
  no-end-word (a stopped stream ends without EE EE DD DD), endless-stream (stop commands are
  ignored): streams. never-ready: a T1 round whose channels never report ready (register
  0xEB90B081 stays 0). drop-request: a command datagram lost on its way in (word= picks its
  first 4 request bytes; UDP face). drop-frame-head: the first datagram of a T1 frame is not
  sent (UDP face). hold-reply (delay-ms): a reply held back while the later ones pass. A
  rule fires on matching event m when m >= skip, (m - skip) % every == 0 and it fired fewer
  than count times; with chance=<p> (0 to 1) only at that chance, a draw seeded by --seed.
  Absent boards: boards=...; ready flag 0: ready=0.

Standard input
  attach <MODEL>[,key=value...]   plug in a USB instrument
  detach <serial hex>             unplug a USB instrument
                                  (attach also takes mps=512|1024, the bulk max packet size;
                                  default 1024)
  usb-fault <serial hex|*> <kind>[,word=<hex>][,skip=<n>][,count=<n>][,after=<n>]
                                  USB bus faults, counted per instrument like --fault rules:
                                  in-fail, in-short (half, nothing lost), out-fail, out-short
                                  (the instrument sees none of it), out-late (taken at once,
                                  answered <after> ms later), stall (bulk IN halts until
                                  cleared), unplug (pulled after <bytes> stream bytes),
                                  in-hang (bulk IN answers nothing more, not even cancels,
                                  until the instrument is pulled); a live instrument that
                                  holds a pipe for <after> ms (0 or none: until it is pulled),
                                  its transfers running out of time with nothing moved and
                                  their cancels answered: out-hold (OUT transfers are not
                                  taken, then taken in order), in-hold (IN transfers bring
                                  nothing). word= watches the OUT transfers that begin with
                                  these 4 bytes (a request): in-hold then holds its answer.
                                  A hold says on standard error when it begins
  rates <serial hex|*> [sync=<Hz>] [all=<Hz>] [<ch>=<Hz>|default ...]
                                  change count rates while running, on any link: sync
                                  frequency, every channel (all=, which drops the channels'
                                  own rates), or one instrument channel (board * slots +
                                  channel; default = back to the common rate). The sync and
                                  count-rate registers answer the new rates from the next read
                                  on; streams started later use them (a running stream keeps
                                  its rates). Prints "rates set <serial>..." or "error: ..."
  poke <serial hex> <register hex> <value hex>
                                  a register answers the value from the next read on (the
                                  read form, board in the second byte, e.g. EB90B0CA for the
                                  TTTR overflow flag of board 0); prints "poke set <serial>"
  quit                            end the program
The program prints "ready" once it listens and runs until killed (SIGTERM, SIGINT).
)";
}

bool ParseSimArgs(const std::vector<std::string>& args, SimOptions* out, std::string* error) {
    // Options are collected in a local copy, and *out stays untouched whenever false is returned;
    // *error then holds a message for the first bad argument.
    SimOptions o;
    // Records an explicit --replay-mb, even one of 0, so that the 16 MiB default for --stream-rate
    // max is applied only when none was given.
    bool replaySet = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value and advances i past it, so the loop does
        // not treat that value as an option; a missing value names the option in the error.
        auto value = [&](std::string* v) -> bool {
            if (i + 1 >= args.size()) {
                *error = "option " + a + " needs a value";
                return false;
            }
            *v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            // Parsing continues after --help, so a later unknown or malformed option still fails;
            // the link and model checks are skipped further down.
            o.help = true;
        } else if (a == "--udp") {
            if (!value(&v)) return false;
            // On failure ParseLoopbackEndpoint's own message stays in *error.
            if (!ParseLoopbackEndpoint(v, &o.udpAddress, &o.udpPort, error)) return false;
            o.haveUdp = true;
        } else if (a == "--usb") {
            if (!value(&v)) return false;
            // An empty path is refused because an empty usbPath is what later checks read as "no
            // USB link".
            if (v.empty()) {
                *error = "empty USB socket path";
                return false;
            }
            o.usbPath = v;
        } else if (a == "--model") {
            if (!value(&v)) return false;
            // Model texts are kept raw and checked after the loop, so options given after a
            // --model, such as --seed or --fault, still reach it.
            o.models.push_back(v);
        } else if (a == "--log") {
            if (!value(&o.logPath)) return false;
        } else if (a == "--stream-out") {
            if (!value(&o.streamOutPath)) return false;
        } else if (a == "--stream-hash") {
            if (!value(&o.streamHashPath)) return false;
        } else if (a == "--truth-out") {
            if (!value(&o.truthOutPath)) return false;
        } else if (a == "--t1-truth-out") {
            if (!value(&o.t1TruthOutPath)) return false;
        } else if (a == "--seed") {
            if (!value(&v)) return false;
            if (!ToU64(v, &o.defaults.seed)) {
                *error = "bad seed '" + v + "'";
                return false;
            }
        } else if (a == "--usb-reply") {
            if (!value(&v)) return false;
            if (!ParseUsbReplyPlace(v, &o.usbReply)) {
                *error = "bad USB reply place '" + v + "' (own, behind, front, split or none)";
                return false;
            }
        } else if (a == "--datagram") {
            if (!value(&v)) return false;
            std::uint64_t n = 0;
            // For example, 4090 is refused as not a multiple of 4; the accepted value later
            // becomes the stream chunk size as well.
            if (!ToU64(v, &n) || n < 64 || n > 65504 || n % 4 != 0) {
                *error = "--datagram needs a multiple of 4 from 64 to 65504";
                return false;
            }
            o.datagramBytes = n;
        } else if (a == "--sync") {
            if (!value(&v)) return false;
            // The value is stored before the range check; an out-of-range value such as "0.5" or
            // "2e10" still returns false, so the stored value is never used.
            if (!ToDouble(v, &o.defaults.physics.syncHz) || o.defaults.physics.syncHz < 1 ||
                o.defaults.physics.syncHz > 1e10) {
                *error = "bad sync frequency '" + v + "'";
                return false;
            }
        } else if (a == "--rate") {
            if (!value(&v)) return false;
            std::size_t eq = v.find('=');
            double hz = 0;
            if (eq == std::string::npos) {
                if (!ToDouble(v, &hz) || hz > 1e10) {
                    *error = "bad rate '" + v + "'";
                    return false;
                }
                o.defaults.physics.defaultRateHz = hz;
            } else {
                std::uint64_t ch = 0;
                // With '=', it sets one channel's rate, e.g. "3=2e5"; channel indices run from 0
                // to 63.
                if (!ToU64(v.substr(0, eq), &ch) || ch > 63 || !ToDouble(v.substr(eq + 1), &hz) ||
                    hz > 1e10) {
                    *error = "bad channel rate '" + v + "'";
                    return false;
                }
                auto& rates = o.defaults.physics.channelRateHz;
                while (rates.size() <= ch) rates.push_back(-1);
                rates[ch] = hz;
            }
        } else if (a == "--pair") {
            if (!value(&v)) return false;
            auto parts = Split(v, ':');
            std::uint64_t ca = 0, cb = 0;
            CorrelatedPair p;
            // Exactly four fields, e.g. "0:1:500:1e4"; the delay is signed and limited to ±10^12
            // ps, and the rate to 1e10 Hz.
            if (parts.size() != 4 || !ToU64(parts[0], &ca) || !ToU64(parts[1], &cb) || ca > 63 || cb > 63 ||
                !ToI64(parts[2], &p.delayPs) || !ToDouble(parts[3], &p.rateHz) || p.rateHz > 1e10 ||
                p.delayPs > 1000000000000LL || p.delayPs < -1000000000000LL) {
                *error = "bad pair '" + v + "' (expected <a>:<b>:<delay ps>:<Hz>)";
                return false;
            }
            p.a = static_cast<int>(ca);
            p.b = static_cast<int>(cb);
            o.defaults.physics.pairs.push_back(p);
        } else if (a == "--triple") {
            if (!value(&v)) return false;
            CorrelatedTriple t;
            // ParseTriple checks the six-field form; only the error text is set here.
            if (!ParseTriple(v, &t)) {
                *error = "bad triple '" + v + "' (expected <a>:<b>:<c>:<delay b ps>:<delay c ps>:<Hz>)";
                return false;
            }
            o.defaults.physics.triples.push_back(t);
        } else if (a == "--marker") {
            if (!value(&v)) return false;
            auto parts = Split(v, ':');
            std::uint64_t bits = 1;
            // parts[0] always exists because of Split; "2e3:5" gives 2000 Hz with bits 5, while
            // "2e3:" fails since the empty second field does not parse; bits run from 1 to 15.
            if (parts.size() > 2 || !ToDouble(parts[0], &o.defaults.physics.markerHz) ||
                (parts.size() == 2 && (!ToU64(parts[1], &bits) || bits == 0 || bits > 15))) {
                *error = "bad marker '" + v + "' (expected <Hz>[:<bits 1..15>])";
                return false;
            }
            o.defaults.physics.markerBits = static_cast<std::uint32_t>(bits);
        } else if (a == "--decay") {
            if (!value(&v)) return false;
            // A decay of 0 is accepted; only negatives and non-numbers fail.
            if (!ToI64(v, &o.defaults.physics.decayPs) || o.defaults.physics.decayPs < 0) {
                *error = "bad decay '" + v + "'";
                return false;
            }
        } else if (a == "--overflow-start") {
            if (!value(&v)) return false;
            std::uint64_t n = 0;
            // The first overflow word can range from 0 to 1023.
            if (!ToU64(v, &n) || n > 1023) {
                *error = "bad overflow start '" + v + "'";
                return false;
            }
            o.defaults.physics.overflowStart = static_cast<std::uint32_t>(n);
        } else if (a == "--ittr-period") {
            if (!value(&v)) return false;
            std::uint64_t n = 0;
            // The period ranges from 1 to 10^8 µs; 0 is refused.
            if (!ToU64(v, &n) || n == 0 || n > 100000000) {
                *error = "bad ITTR period '" + v + "'";
                return false;
            }
            o.defaults.physics.ittrPeriodUs = static_cast<std::uint32_t>(n);
        } else if (a == "--stream-rate") {
            if (!value(&v)) return false;
            double mb = 0;
            if (v == "realtime") {
                o.defaults.shape.rate = RateMode::Realtime;
            } else if (v == "max") {
                o.defaults.shape.rate = RateMode::Unthrottled;
            } else if (ToDouble(v, &mb) && mb > 0) {
                o.defaults.shape.rate = RateMode::Fixed;
                o.defaults.shape.bytesPerSecond = mb * 1e6;
            } else {
                *error = "bad stream rate '" + v + "' (realtime, max or MB/s)";
                return false;
            }
        } else if (a == "--replay-mb") {
            if (!value(&v)) return false;
            std::uint64_t n = 0;
            if (!ToU64(v, &n) || n > 4096) {
                *error = "bad replay size '" + v + "'";
                return false;
            }
            // MiB become bytes by a shift of 20, so the upper limit 4096 gives 4 GiB.
            o.defaults.shape.replayBytes = static_cast<std::size_t>(n) << 20;
            replaySet = true;
        } else if (a == "--flush-us") {
            if (!value(&v)) return false;
            std::uint64_t n = 0;
            // Flush time ranges from 1 to 10^7 µs.
            if (!ToU64(v, &n) || n == 0 || n > 10000000) {
                *error = "bad flush time '" + v + "'";
                return false;
            }
            o.defaults.shape.flushUs = static_cast<std::uint32_t>(n);
        } else if (a == "--storage-mb") {
            if (!value(&v)) return false;
            std::uint64_t n = 0;
            // Storage ranges from 1 to 65536 MiB, stored in bytes.
            if (!ToU64(v, &n) || n == 0 || n > 65536) {
                *error = "bad storage size '" + v + "'";
                return false;
            }
            o.defaults.shape.storageBytes = static_cast<std::size_t>(n) << 20;
        } else if (a == "--t1-ready-at-target") {
            o.defaults.t1ReadyAtTarget = true;
        } else if (a == "--fault") {
            if (!value(&v)) return false;
            FaultRule rule;
            // ParseFaultRule writes its own message into *error; every --fault adds one rule, so
            // rules accumulate in the order given.
            if (!ParseFaultRule(v, &rule, error)) return false;
            o.defaults.faults.rules.push_back(rule);
        } else {
            *error = "unknown option '" + a + "' (see --help)";
            return false;
        }
    }
    // With --help the options are returned as parsed, without the link and model checks and
    // without the derived replay and chunk sizes.
    if (o.help) {
        *out = o;
        return true;
    }
    if (!o.haveUdp && o.usbPath.empty()) {
        *error = "give --udp <ipv4:port> or --usb <socket path> (see --help)";
        return false;
    }
    // With a USB link the model list may be empty, because the help's attach command on standard
    // input can plug in USB instruments later.
    if (o.models.empty() && o.usbPath.empty()) {
        *error = "give at least one --model";
        return false;
    }
    if (!replaySet && o.defaults.shape.rate == RateMode::Unthrottled)
        o.defaults.shape.replayBytes = 16u << 20;
    // This runs after the replay defaults, so --truth-out turns replay off even when --replay-mb
    // or max set a size.
    if (!o.truthOutPath.empty()) o.defaults.shape.replayBytes = 0;
    // The chunk size follows --datagram, or its default, whichever links are open.
    o.defaults.shape.chunkBytes = o.datagramBytes;
    // Check every model now, so a typo fails at once.
    for (const std::string& m : o.models) {
        std::string modelText = m;
        InstrumentConfig cfg;
        std::string link;
        // The link key is cut out before ParseInstrumentText. For example,
        // "VN48-4,link=usb,serial=1A" gives link "usb" and text "VN48-4,serial=1A"; only the first
        // ",link=" is handled.
        std::size_t pos = modelText.find(",link=");
        if (pos != std::string::npos) {
            std::size_t end = modelText.find(',', pos + 1);
            link = modelText.substr(pos + 6, end == std::string::npos ? std::string::npos : end - pos - 6);
            modelText.erase(pos, end == std::string::npos ? std::string::npos : end - pos);
            if (link != "udp" && link != "usb") {
                *error = "bad link '" + link + "' in --model " + m;
                return false;
            }
            // A model may only ask for a link that was opened on the command line.
            if ((link == "udp" && !o.haveUdp) || (link == "usb" && o.usbPath.empty())) {
                *error = "--model " + m + " names a link that is not open";
                return false;
            }
        }
        // cfg is thrown away, because this is only a check; o.models keeps the original texts,
        // link= included.
        if (!ParseInstrumentText(modelText, o.defaults, &cfg, error)) return false;
    }
    *out = std::move(o);
    return true;
}

}  // namespace plrn::sim
