#include "core/Agent.Protocol.h"

// RapidJSON 1.1 adds an offset to its still-null stack pointer on the first
// push of every reader; harmless, but clang's -fsanitize=undefined stops on it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>
#include <utility>

namespace ostrel {

namespace {

// Length of the well-formed UTF-8 sequence that starts at Text[Pos], or 0 when
// the bytes there are none (overlong forms, encoded surrogates, values above
// U+10FFFF, stray continuation bytes and cut-off sequences all give 0).
std::size_t Utf8SequenceLength(std::string_view Text, std::size_t Pos) {
  const auto At = [&](std::size_t I) -> unsigned {
    return Pos + I < Text.size() ? static_cast<unsigned char>(Text[Pos + I]) : 0x100u;
  };
  const auto In = [](unsigned Byte, unsigned Low, unsigned High) {
    return Byte >= Low && Byte <= High;
  };
  const unsigned Lead = At(0);
  if (Lead < 0x80)
    return 1;
  if (In(Lead, 0xC2, 0xDF))
    return In(At(1), 0x80, 0xBF) ? 2 : 0;
  if (In(Lead, 0xE0, 0xEF)) {
    const unsigned Low = Lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned High = Lead == 0xED ? 0x9F : 0xBF;
    return In(At(1), Low, High) && In(At(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (In(Lead, 0xF0, 0xF4)) {
    const unsigned Low = Lead == 0xF0 ? 0x90 : 0x80;
    const unsigned High = Lead == 0xF4 ? 0x8F : 0xBF;
    return In(At(1), Low, High) && In(At(2), 0x80, 0xBF) && In(At(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

bool IsValidUtf8(std::string_view Text) {
  for (std::size_t Pos = 0; Pos < Text.size();) {
    const std::size_t Length = Utf8SequenceLength(Text, Pos);
    if (Length == 0)
      return false;
    Pos += Length;
  }
  return true;
}

// Length of the JSON number literal at Text[Pos] (longest match of
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?), 0 when there is none.
std::size_t NumberLiteralLength(std::string_view Text, std::size_t Pos) {
  const auto IsDigit = [&](std::size_t I) { return I < Text.size() && Text[I] >= '0' && Text[I] <= '9'; };
  const auto Is = [&](std::size_t I, char C) { return I < Text.size() && Text[I] == C; };
  std::size_t I = Pos;
  if (Is(I, '-'))
    ++I;
  if (Is(I, '0'))
    ++I;
  else if (IsDigit(I))
    while (IsDigit(I))
      ++I;
  else
    return 0;
  if (Is(I, '.') && IsDigit(I + 1)) {
    I += 1;
    while (IsDigit(I))
      ++I;
  }
  if (Is(I, 'e') || Is(I, 'E')) {
    std::size_t J = I + 1;
    if (Is(J, '+') || Is(J, '-'))
      ++J;
    if (IsDigit(J)) {
      while (IsDigit(J))
        ++J;
      I = J;
    }
  }
  return I - Pos;
}

// The integer rule for maxHops and queries: the value as a double, limited to
// -1000..1000, rounded to nearest with halves to even; 0 when not finite.
std::int32_t IntegerFromLiteral(std::string_view Literal) {
  double Value = 0.0;
  const char* End = Literal.data() + Literal.size();
  const auto [Ptr, Ec] = std::from_chars(Literal.data(), End, Value);
  // Overflow (1e400) must give 0 and underflow rounds to 0 anyway, so every
  // out-of-range result is simply 0.
  if (Ec != std::errc() || Ptr != End || !std::isfinite(Value))
    return 0;
  if (Value > 1000.0)
    Value = 1000.0;
  else if (Value < -1000.0)
    Value = -1000.0;
  double Whole = std::floor(Value);
  const double Rest = Value - Whole;  // exact for values this small
  if (Rest > 0.5 || (Rest == 0.5 && std::fmod(Whole, 2.0) != 0.0))
    Whole += 1.0;
  return static_cast<std::int32_t>(Whole);
}

enum TField { fNone = -1, fId, fCmd, fHost, fMode, fNetwork, fMaxHops, fQueries, fIPv6, fCount };

TField FieldOfKey(std::string_view Key) {
  static constexpr std::pair<std::string_view, TField> Keys[] = {
      {"id", fId},           {"cmd", fCmd},         {"host", fHost},       {"mode", fMode},
      {"network", fNetwork}, {"maxHops", fMaxHops}, {"queries", fQueries}, {"ipv6", fIPv6},
  };
  for (const auto& [Name, Field] : Keys)
    if (Name == Key)
      return Field;
  return fNone;
}

// Numbers the reader refused as too large for a double, by their position
// among all numbers of the line, with the literal as the client wrote it.
struct TBigNumber {
  std::size_t Index;
  std::string Literal;
};

// SAX handler: fills the request from the members of the root object and
// ignores everything nested deeper. Returning false stops the reader, which
// makes the line invalid.
class TRequestHandler {
public:
  TRequestHandler(TAgentRequest& Request, const std::vector<TBigNumber>& BigNumbers)
      : FRequest(Request), FBigNumbers(BigNumbers) {}

  std::size_t NumbersSeen() const { return FNumbersSeen; }

  bool Null() {
    TField Target;
    return Value(Target);
  }
  bool Bool(bool B) {
    TField Target;
    if (!Value(Target))
      return false;
    if (Target == fIPv6)
      FRequest.IPv6 = B;
    return true;
  }
  bool RawNumber(const char* Str, rapidjson::SizeType Length, bool) {
    std::string_view Literal(Str, Length);
    const std::size_t Index = FNumbersSeen++;
    for (const TBigNumber& Big : FBigNumbers)
      if (Big.Index == Index)
        Literal = Big.Literal;
    TField Target;
    if (!Value(Target))
      return false;
    if (std::string* Text = TextField(Target))
      Text->assign(Literal);
    else if (Target == fMaxHops)
      FRequest.MaxHops = IntegerFromLiteral(Literal);
    else if (Target == fQueries)
      FRequest.Queries = IntegerFromLiteral(Literal);
    return true;
  }
  bool String(const char* Str, rapidjson::SizeType Length, bool) {
    const std::string_view Text(Str, Length);
    // The reader checks the raw bytes but lets \udc00 through as an encoded
    // surrogate; such a text must not reach the agent.
    TField Target;
    if (!IsValidUtf8(Text) || !Value(Target))
      return false;
    if (std::string* Field = TextField(Target))
      Field->assign(Text);
    return true;
  }
  bool StartObject() {
    TField Target;
    if (FDepth > 0 && !Value(Target))
      return false;
    ++FDepth;
    return true;
  }
  bool Key(const char* Str, rapidjson::SizeType Length, bool) {
    const std::string_view Text(Str, Length);
    if (!IsValidUtf8(Text))
      return false;
    if (FDepth == 1) {
      // The first occurrence of a key counts, whatever its value.
      const TField Field = FieldOfKey(Text);
      FTarget = Field != fNone && !FSeen[Field] ? Field : fNone;
      if (FTarget != fNone)
        FSeen[FTarget] = true;
    }
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --FDepth;
    return true;
  }
  bool StartArray() {
    TField Target;
    if (!Value(Target))
      return false;
    ++FDepth;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --FDepth;
    return true;
  }
  // Numbers arrive as RawNumber only (kParseNumbersAsStringsFlag).
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }

private:
  // Every value passes here first. A root value that is not an object ends the
  // parse. The value of a member of the root object goes to the field its key
  // named (if any); nested values go nowhere, and an object or array as a
  // member value leaves its field empty.
  bool Value(TField& Target) {
    if (FDepth == 0)
      return false;
    Target = FDepth == 1 ? std::exchange(FTarget, fNone) : fNone;
    return true;
  }

  std::string* TextField(TField Target) {
    switch (Target) {
    case fId: return &FRequest.Id;
    case fCmd: return &FRequest.Cmd;
    case fHost: return &FRequest.Host;
    case fMode: return &FRequest.Mode;
    case fNetwork: return &FRequest.Network;
    default: return nullptr;
    }
  }

  TAgentRequest& FRequest;
  const std::vector<TBigNumber>& FBigNumbers;
  std::size_t FDepth = 0;
  std::size_t FNumbersSeen = 0;
  TField FTarget = fNone;
  bool FSeen[fCount] = {};
};

// Iterative parsing keeps nesting on the heap, so no line can exhaust a
// thread's stack; validation rejects ill-formed UTF-8 inside strings.
constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;

// RapidJSON refuses numbers beyond the range of a double although they are
// valid JSON (1e400 must give the text "1e400" and the integer 0). Such a
// literal is overwritten in a private copy of the line by "0" and spaces, same
// length, and the handler gets the literal back by the number's position. Each
// one costs a new parse, so a line may hold only a few.
constexpr std::size_t kMaxBigNumbers = 16;

bool ParseLine(std::string_view Line, TAgentRequest& Request) {
  std::vector<TBigNumber> BigNumbers;
  std::string Patched;
  std::string_view Text = Line;
  for (;;) {
    Request = TAgentRequest();
    TRequestHandler Handler(Request, BigNumbers);
    rapidjson::MemoryStream Stream(Text.data(), Text.size());
    rapidjson::Reader Reader;
    const rapidjson::ParseResult Result = Reader.Parse<kParseFlags>(Stream, Handler);
    if (Result) {
      // The stream reports its end as a NUL byte: a NUL after the value would
      // otherwise end the parse as if the line ended there.
      return Stream.Tell() == Text.size() && !Request.Id.empty() && !Request.Cmd.empty();
    }
    if (Result.Code() != rapidjson::kParseErrorNumberTooBig || BigNumbers.size() >= kMaxBigNumbers)
      return false;
    const std::size_t Start = Result.Offset();
    const std::size_t Length = NumberLiteralLength(Text, Start);
    if (Length == 0)
      return false;
    if (Patched.empty()) {
      Patched.assign(Line);
      Text = Patched;
    }
    BigNumbers.push_back({Handler.NumbersSeen(), Patched.substr(Start, Length)});
    Patched[Start] = '0';
    Patched.replace(Start + 1, Length - 1, Length - 1, ' ');
  }
}

void AppendMember(std::string& Out, std::string_view Key, std::string_view Json) {
  Out += '"';
  Out += Key;
  Out += "\":";
  Out += Json;
}

// Opens an event line with its "event" and "id" members.
std::string EventStart(std::string_view Event, std::string_view Id) {
  std::string Out = "{\"event\":\"";
  Out += Event;
  Out += "\",\"id\":";
  Out += JsonQuote(Id);
  return Out;
}

}  // namespace

bool ParseRequest(std::string_view Line, TAgentRequest& Request) noexcept {
  try {
    if (ParseLine(Line, Request))
      return true;
  } catch (...) {
    // Out of memory is the only thing that can be thrown; the line is dropped.
  }
  Request = TAgentRequest();
  return false;
}

std::string JsonQuote(std::string_view Text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string Out;
  Out.reserve(Text.size() + 2);
  Out += '"';
  for (std::size_t Pos = 0; Pos < Text.size();) {
    const unsigned char C = static_cast<unsigned char>(Text[Pos]);
    if (C < 0x80) {
      switch (C) {
      case '"': Out += "\\\""; break;
      case '\\': Out += "\\\\"; break;
      case '\b': Out += "\\b"; break;
      case '\t': Out += "\\t"; break;
      case '\n': Out += "\\n"; break;
      case '\f': Out += "\\f"; break;
      case '\r': Out += "\\r"; break;
      default:
        if (C < 0x20) {
          Out += "\\u00";
          Out += kHex[C >> 4];
          Out += kHex[C & 0xF];
        } else {
          Out += static_cast<char>(C);
        }
      }
      ++Pos;
      continue;
    }
    const std::size_t Length = Utf8SequenceLength(Text, Pos);
    if (Length == 0) {
      Out += "\xEF\xBF\xBD";
      ++Pos;
      continue;
    }
    const std::string_view Sequence = Text.substr(Pos, Length);
    // U+2028 and U+2029 end lines in JavaScript.
    if (Sequence == "\xE2\x80\xA8")
      Out += "\\u2028";
    else if (Sequence == "\xE2\x80\xA9")
      Out += "\\u2029";
    else
      Out += Sequence;
    Pos += Length;
  }
  Out += '"';
  return Out;
}

std::string FormatRtt(double Value) {
  if (!std::isfinite(Value))
    return "0.0";
  // The shortest fixed form that reads back as the same double; the longest
  // (the smallest subnormal) needs some 330 characters.
  char Buffer[512];
  const auto [End, Ec] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::fixed);
  if (Ec != std::errc())
    return "0.0";
  std::string_view Text(Buffer, static_cast<std::size_t>(End - Buffer));
  const bool Negative = Text.front() == '-';
  if (Negative)
    Text.remove_prefix(1);
  const std::size_t Point = Text.find('.');
  const std::string_view Whole = Text.substr(0, Point);
  const std::string_view Fraction = Point == std::string_view::npos ? std::string_view() : Text.substr(Point + 1);

  // All digits with exactly three decimals, then half away from zero.
  std::string Digits(Whole);
  Digits += Fraction.substr(0, 3);
  Digits.append(3 - std::min<std::size_t>(Fraction.size(), 3), '0');
  if (Fraction.size() > 3 && Fraction[3] >= '5') {
    std::size_t I = Digits.size();
    while (I > 0 && Digits[I - 1] == '9')
      Digits[--I] = '0';
    if (I == 0)
      Digits.insert(Digits.begin(), '1');
    else
      ++Digits[I - 1];
  }
  std::size_t Decimals = 3;
  while (Decimals > 1 && Digits.back() == '0') {
    Digits.pop_back();
    --Decimals;
  }
  std::string Out;
  // -0.0004 rounds to zero, which carries no sign.
  if (Negative && Digits.find_first_not_of('0') != std::string::npos)
    Out += '-';
  Out.append(Digits, 0, Digits.size() - Decimals);
  Out += '.';
  Out.append(Digits, Digits.size() - Decimals, Decimals);
  return Out;
}

std::string HopJson(const THop& Hop) {
  std::string Out = "{\"ttl\":";
  Out += std::to_string(Hop.Ttl);
  Out += ",\"probes\":[";
  bool First = true;
  for (const THopProbe& Probe : Hop.Probes) {
    if (!First)
      Out += ',';
    First = false;
    if (!Probe.Answered) {
      Out += "{}";
      continue;
    }
    Out += '{';
    AppendMember(Out, "address", JsonQuote(Probe.Address));
    // Also false for NaN.
    if (Probe.Rtt >= 0.0) {
      Out += ',';
      AppendMember(Out, "rtt", FormatRtt(Probe.Rtt));
    }
    if (!Probe.Flag.empty()) {
      Out += ',';
      AppendMember(Out, "flag", JsonQuote(Probe.Flag));
    }
    Out += '}';
  }
  Out += "]}";
  return Out;
}

std::string HelloEvent(std::string_view Id, std::string_view Name, std::string_view System) {
  std::string Out = EventStart("hello", Id);
  Out += ',';
  AppendMember(Out, "name", JsonQuote(Name));
  Out += ',';
  AppendMember(Out, "version", "1");
  Out += ',';
  AppendMember(Out, "system", JsonQuote(System));
  Out += '}';
  return Out;
}

std::string TargetEvent(std::string_view Id, std::string_view Host, std::string_view Address) {
  std::string Out = EventStart("target", Id);
  Out += ',';
  AppendMember(Out, "host", JsonQuote(Host));
  Out += ',';
  AppendMember(Out, "address", JsonQuote(Address));
  Out += '}';
  return Out;
}

std::string HopEvent(std::string_view Id, const THop& Hop) {
  std::string Out = EventStart("hop", Id);
  Out += ',';
  AppendMember(Out, "hop", HopJson(Hop));
  Out += '}';
  return Out;
}

std::string NameEvent(std::string_view Id, std::string_view Address, std::string_view HostName,
                      std::int32_t HopNumber) {
  THop Hop;
  Hop.Ttl = HopNumber;
  std::string Out = EventStart("name", Id);
  Out += ',';
  AppendMember(Out, "address", JsonQuote(Address));
  Out += ',';
  AppendMember(Out, "hostname", JsonQuote(HostName));
  Out += ',';
  AppendMember(Out, "hop", HopJson(Hop));
  Out += '}';
  return Out;
}

std::string ArpEvent(std::string_view Id, std::span<const TArpEntry> Entries) {
  std::string Out = EventStart("arp", Id);
  Out += ",\"entries\":[";
  bool First = true;
  for (const TArpEntry& Entry : Entries) {
    if (!First)
      Out += ',';
    First = false;
    Out += '{';
    AppendMember(Out, "ip", JsonQuote(Entry.Ip));
    Out += ',';
    AppendMember(Out, "mac", JsonQuote(Entry.Mac));
    if (!Entry.InterfaceName.empty()) {
      Out += ',';
      AppendMember(Out, "interface", JsonQuote(Entry.InterfaceName));
    }
    Out += ',';
    AppendMember(Out, "responds", Entry.Responds ? "true" : "false");
    Out += '}';
  }
  Out += "]}";
  return Out;
}

std::string DoneEvent(std::string_view Id, std::string_view Message) {
  std::string Out = EventStart("done", Id);
  if (!Message.empty()) {
    Out += ',';
    AppendMember(Out, "message", JsonQuote(Message));
  }
  Out += '}';
  return Out;
}

std::string ErrorEvent(std::string_view Id, std::string_view Message) {
  std::string Out = EventStart("error", Id);
  Out += ',';
  AppendMember(Out, "message", JsonQuote(Message));
  Out += '}';
  return Out;
}

}  // namespace ostrel
