/*
 * Reads the Windows Firewall's state through COM into a TFirewallState: the active profiles and
 * their settings, every rule, and the connected networks with their categories. ReadFirewall opens
 * COM for the calling thread, creates the policy object and hands it to ReadProfiles and
 * ReadRules, while ReadNetworks uses the network list manager on its own. Each reader fills only
 * its own part. When it cannot, it stores the failing HRESULT in that part's error field, so one
 * unreadable part leaves the others intact.
 */
#include "platform/Platform.Firewall.h"

#include <windows.h>

#include <netfw.h>
#include <netlistmgr.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <string>
#include <utility>

#include "platform/win32/Platform.Win32.h"

namespace ostrel {
namespace {

using Microsoft::WRL::ComPtr;

// COM for the calling thread, for as long as the object lives; a thread that
// has it already in another model keeps it.
class TComScope {
public:
  TComScope() : FResult(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~TComScope() {
    // Only a successful CoInitializeEx is paired with CoUninitialize, and S_FALSE counts as
    // success. A thread already in another model gets a failure and is left as it was.
    if (SUCCEEDED(FResult)) CoUninitialize();
  }
  TComScope(const TComScope&) = delete;
  TComScope& operator=(const TComScope&) = delete;

private:
  HRESULT FResult;
};

// A BSTR that the callee allocated.
class TBstr {
public:
  TBstr() = default;
  ~TBstr() { SysFreeString(FText); }
  TBstr(const TBstr&) = delete;
  TBstr& operator=(const TBstr&) = delete;
  BSTR* Out() { return &FText; }
  // The length comes from SysStringLen, not from a terminating zero, and a null BSTR gives an
  // empty string.
  std::string Utf8() const { return FText ? WideToUtf8(std::wstring(FText, SysStringLen(FText))) : std::string(); }

private:
  BSTR FText = nullptr;
};

// The path with its environment variables ("%LOCALAPPDATA%\...") expanded,
// as rules may name programs that way.
std::string ExpandedPath(const std::string& Path) {
  // Paths without '%' come back unchanged, and so does a path whose expansion fails.
  if (Path.find('%') == std::string::npos) return Path;
  const std::wstring Wide = Utf8ToWide(Path);
  // The first call returns the size needed including the terminating zero. If the expansion is
  // "C:\a", Size is 5 and Out is cut to 4 characters.
  const DWORD Size = ExpandEnvironmentStringsW(Wide.c_str(), nullptr, 0);
  if (Size == 0) return Path;
  std::wstring Out(Size, L'\0');
  if (ExpandEnvironmentStringsW(Wide.c_str(), Out.data(), Size) == 0) return Path;
  Out.resize(Size - 1);  // without the terminating zero
  return WideToUtf8(Out);
}

// Each getter is independent: one that fails leaves its field of Rule as it was, so a fresh record
// keeps its defaults.
void ReadRule(INetFwRule* Source, TFirewallRule& Rule) {
  TBstr Name, Application, Ports;
  if (SUCCEEDED(Source->get_Name(Name.Out()))) Rule.Name = Name.Utf8();
  VARIANT_BOOL Enabled = VARIANT_FALSE;
  if (SUCCEEDED(Source->get_Enabled(&Enabled))) Rule.Enabled = Enabled != VARIANT_FALSE;
  NET_FW_RULE_DIRECTION Direction = NET_FW_RULE_DIR_OUT;
  if (SUCCEEDED(Source->get_Direction(&Direction))) Rule.Inbound = Direction == NET_FW_RULE_DIR_IN;
  NET_FW_ACTION Action = NET_FW_ACTION_BLOCK;
  if (SUCCEEDED(Source->get_Action(&Action))) Rule.Allow = Action == NET_FW_ACTION_ALLOW;
  if (SUCCEEDED(Source->get_ApplicationName(Application.Out()))) Rule.Application = ExpandedPath(Application.Utf8());
  LONG Protocol = kFwProtocolAny;
  if (SUCCEEDED(Source->get_Protocol(&Protocol))) Rule.Protocol = Protocol;
  if (SUCCEEDED(Source->get_LocalPorts(Ports.Out()))) Rule.LocalPorts = Ports.Utf8();
  LONG Profiles = kFwProfileAll;
  if (SUCCEEDED(Source->get_Profiles(&Profiles))) Rule.Profiles = static_cast<uint32_t>(Profiles);
}

void ReadRules(INetFwPolicy2* Policy, TFirewallState& State) {
  ComPtr<INetFwRules> Rules;
  ComPtr<IUnknown> EnumUnknown;
  ComPtr<IEnumVARIANT> Enum;
  HRESULT Result = Policy->get_Rules(&Rules);
  if (SUCCEEDED(Result)) Result = Rules->get__NewEnum(&EnumUnknown);
  if (SUCCEEDED(Result)) Result = EnumUnknown.As(&Enum);
  if (FAILED(Result)) {
    State.RulesError = static_cast<uint32_t>(Result);
    return;
  }
  std::vector<TFirewallRule> List;
  for (;;) {
    VARIANT Item;
    VariantInit(&Item);
    ULONG Fetched = 0;
    // Next gives S_FALSE at the end of the list. An error from Next ends the list the same way,
    // keeping what was read so far with no error recorded.
    if (Enum->Next(1, &Item, &Fetched) != S_OK || Fetched != 1) break;
    ComPtr<INetFwRule> Rule;
    // Items that are not rules are skipped without a record.
    if ((Item.vt == VT_DISPATCH || Item.vt == VT_UNKNOWN) && Item.punkVal &&
        SUCCEEDED(Item.punkVal->QueryInterface(IID_PPV_ARGS(&Rule)))) {
      TFirewallRule Record;
      ReadRule(Rule.Get(), Record);
      List.push_back(std::move(Record));
    }
    // This releases the item's own reference, while Rule holds the one QueryInterface added.
    VariantClear(&Item);
  }
  State.Rules = std::move(List);
}

void ReadProfiles(INetFwPolicy2* Policy, TFirewallState& State) {
  LONG Current = 0;
  const HRESULT Result = Policy->get_CurrentProfileTypes(&Current);
  if (FAILED(Result)) {
    State.ProfilesError = static_cast<uint32_t>(Result);
    return;
  }
  std::vector<TFirewallProfile> Profiles;
  // If Current holds the domain and public bits, the loop yields two profiles, domain first and
  // then public, and skips private.
  for (const uint32_t Type : {uint32_t{kFwProfileDomain}, uint32_t{kFwProfilePrivate}, uint32_t{kFwProfilePublic}}) {
    if (!(static_cast<uint32_t>(Current) & Type)) continue;
    TFirewallProfile Profile;
    Profile.Type = Type;
    const auto Kind = static_cast<NET_FW_PROFILE_TYPE2>(Type);
    // Each value is set only when its getter succeeds. The first failing HRESULT of the three goes
    // to Profile.Error, and later ones are dropped.
    const auto Read = [&](HRESULT Result, std::optional<bool>& Value, bool Answer) {
      if (SUCCEEDED(Result))
        Value = Answer;
      else if (!Profile.Error)
        Profile.Error = static_cast<uint32_t>(Result);
    };
    VARIANT_BOOL Flag = VARIANT_FALSE;
    HRESULT Result = Policy->get_FirewallEnabled(Kind, &Flag);
    Read(Result, Profile.Enabled, Flag != VARIANT_FALSE);
    Flag = VARIANT_FALSE;
    Result = Policy->get_BlockAllInboundTraffic(Kind, &Flag);
    Read(Result, Profile.BlocksAllInbound, Flag != VARIANT_FALSE);
    NET_FW_ACTION Action = NET_FW_ACTION_ALLOW;
    Result = Policy->get_DefaultInboundAction(Kind, &Action);
    Read(Result, Profile.BlocksInboundByDefault, Action == NET_FW_ACTION_BLOCK);
    Profiles.push_back(Profile);
  }
  State.Profiles = std::move(Profiles);
}

void ReadNetworks(TFirewallState& State) {
  ComPtr<INetworkListManager> Manager;
  ComPtr<IEnumNetworks> Networks;
  HRESULT Result = CoCreateInstance(__uuidof(NetworkListManager), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&Manager));
  if (SUCCEEDED(Result)) Result = Manager->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, &Networks);
  if (FAILED(Result) || !Networks) {
    // A call that succeeds but gives no enumerator is still reported, as E_POINTER.
    State.NetworksError = static_cast<uint32_t>(FAILED(Result) ? Result : E_POINTER);
    return;
  }
  std::vector<TNetworkProfile> List;
  for (;;) {
    ComPtr<INetwork> Network;
    ULONG Fetched = 0;
    if (Networks->Next(1, &Network, &Fetched) != S_OK || Fetched != 1) break;
    // Windows names every network. Wine names none (E_NOTIMPL) and calls
    // each public without knowing: a network the system cannot name counts
    // as not told, and so does its category.
    TNetworkProfile Profile;
    TBstr Name;
    NLM_NETWORK_CATEGORY Category = NLM_NETWORK_CATEGORY_PUBLIC;
    Result = Network->GetName(Name.Out());
    if (SUCCEEDED(Result)) Result = Network->GetCategory(&Category);
    // One network that fails to give its name or category drops the whole list: Networks stays as
    // it was and only NetworksError is set.
    if (FAILED(Result)) {
      State.NetworksError = static_cast<uint32_t>(Result);
      return;
    }
    Profile.Name = Name.Utf8();
    // Only private and domain-authenticated networks map to their own kinds; any other category
    // counts as public.
    Profile.Category = Category == NLM_NETWORK_CATEGORY_PRIVATE               ? TNetworkCategory::nkPrivate
                       : Category == NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED ? TNetworkCategory::nkDomain
                                                                               : TNetworkCategory::nkPublic;
    List.push_back(std::move(Profile));
  }
  State.Networks = std::move(List);
}

}  // namespace

TFirewallState ReadFirewall() {
  TFirewallState State;
  State.Readable = true;
  // Com is declared before Policy, so Policy is destroyed first and releases its object while COM
  // is still open. ReadNetworks also runs inside this scope.
  const TComScope Com;
  ComPtr<INetFwPolicy2> Policy;
  const HRESULT Result = CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&Policy));
  if (SUCCEEDED(Result)) {
    ReadProfiles(Policy.Get(), State);
    ReadRules(Policy.Get(), State);
  } else {
    // Without a policy object neither profiles nor rules can be read, so both carry the creation
    // error; networks are still read.
    State.ProfilesError = State.RulesError = static_cast<uint32_t>(Result);
  }
  ReadNetworks(State);
  return State;
}

}  // namespace ostrel
