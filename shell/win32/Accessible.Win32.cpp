/*
 * Gives a control an accessible object of its own that wraps the system's standard object for it,
 * answers with its own name, role and state where these are set, and forwards every other call.
 * TAccessibleControl finds that object through a window property, or makes it and subclasses the
 * control with the object as the subclass data. The setters change the shared fields and raise
 * WinEvents for changes. On WM_NCDESTROY the subclass drops its reference, and clients that still
 * hold the object keep it alive. MakeLiveRegion and AnnounceText serve labels and need no object.
 */
#include "shell/win32/Accessible.Win32.h"

#include <commctrl.h>
#include <oleacc.h>

namespace ostrel::win32 {
namespace {

// Not in every SDK's headers: UI Automation's LiveSetting property (for
// Dynamic Annotation) and the annotation service itself.
constexpr GUID kLiveSettingProperty = {0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
constexpr GUID kAccPropServicesClass = {0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr GUID kAccPropServicesInterface = {
    0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr LONG kLivePolite = 1;  // LiveSetting's "Polite"
// The same identifier must go with AccessibleProc to both SetWindowSubclass and
// RemoveWindowSubclass, so that this subclass is told apart from others on the control.
constexpr UINT_PTR kSubclassId = 0x0A11;
// The control's own object, also as a window property: comctl32 exports
// GetWindowSubclass by ordinal only.
constexpr wchar_t kObjectProperty[] = L"OstrelAccessible";

// Only a VT_I4 CHILDID_SELF counts; any other variant or child id falls through to the system's
// object, so the overrides touch the control and none of its children.
bool IsSelf(const VARIANT& Child) { return Child.vt == VT_I4 && Child.lVal == CHILDID_SELF; }

}  // namespace

// The system's object for a control with an own name, role and state laid
// over it; everything else is the system's.
class TAccessibleObject final : public IAccessible {
public:
  explicit TAccessibleObject(HWND Control) : FControl(Control) {}

  // Read only while HasName is set, so an empty Name is a real empty name rather than "no name".
  std::wstring Name;
  bool HasName = false;
  // When both CheckButton and Decorative are set, the role is the check button's, while
  // get_accState applies the changes of both.
  bool CheckButton = false;
  bool Checked = false;
  bool Decorative = false;

  // The system's object, made on first use.
  IAccessible* Std() {
    // Made lazily and cached. When creation fails, FStd stays null, every forwarding method
    // returns E_FAIL, and the next call tries again. After Detach, no new object is made, but one
    // already made is kept until the last Release.
    if (!FStd && FControl)
      CreateStdAccessibleObject(FControl, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&FStd));
    return FStd;
  }
  // Called on WM_NCDESTROY, so that later calls from clients never make an object for a destroyed
  // handle.
  void Detach() { FControl = nullptr; }

  // ---- IUnknown ----
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Out) override {
    if (!Out) return E_POINTER;
    *Out = nullptr;
    // All three identities are this one object; the caller gets a reference, hence the AddRef.
    if (Iid == __uuidof(IUnknown) || Iid == __uuidof(IDispatch) || Iid == __uuidof(IAccessible)) {
      *Out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    // The window behind the object (IOleWindow) and the children
    // (IEnumVARIANT) are the system's.
    if ((Iid == __uuidof(IOleWindow) || Iid == __uuidof(IEnumVARIANT)) && Std()) return Std()->QueryInterface(Iid, Out);
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&FRefs)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // Left is taken before delete, so the return does not read the freed object; the system's
    // object is released together with ours.
    const LONG Left = InterlockedDecrement(&FRefs);
    if (Left == 0) {
      if (FStd) FStd->Release();
      delete this;
    }
    return static_cast<ULONG>(Left);
  }

  // ---- IDispatch: the system's ----
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* Count) override {
    return Std() ? Std()->GetTypeInfoCount(Count) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT Index, LCID Locale, ITypeInfo** Info) override {
    return Std() ? Std()->GetTypeInfo(Index, Locale, Info) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID Iid, LPOLESTR* Names, UINT Count, LCID Locale, DISPID* Ids) override {
    return Std() ? Std()->GetIDsOfNames(Iid, Names, Count, Locale, Ids) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID Id, REFIID Iid, LCID Locale, WORD Flags, DISPPARAMS* Params,
                                   VARIANT* Result, EXCEPINFO* Exception, UINT* ArgError) override {
    return Std() ? Std()->Invoke(Id, Iid, Locale, Flags, Params, Result, Exception, ArgError) : E_FAIL;
  }

  // ---- IAccessible: ours where set, else the system's ----
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT Child, BSTR* Out) override {
    if (IsSelf(Child) && HasName) {
      // E_OUTOFMEMORY below means SysAllocString could not allocate the copy of Name.
      if (!Out) return E_POINTER;
      *Out = SysAllocString(Name.c_str());
      return *Out ? S_OK : E_OUTOFMEMORY;
    }
    return Std() ? Std()->get_accName(Child, Out) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT Child, VARIANT* Out) override {
    if (IsSelf(Child) && (CheckButton || Decorative)) {
      if (!Out) return E_POINTER;
      Out->vt = VT_I4;
      Out->lVal = CheckButton ? ROLE_SYSTEM_CHECKBUTTON : ROLE_SYSTEM_GRAPHIC;
      return S_OK;
    }
    return Std() ? Std()->get_accRole(Child, Out) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT Child, VARIANT* Out) override {
    if (!Std()) return E_FAIL;
    const HRESULT Result = Std()->get_accState(Child, Out);
    // The system's state is the base, and it is changed only for a successful answer about the
    // control itself. For a check button the system reports PRESSED|FOCUSED while the mouse is
    // down; with Checked set, it becomes FOCUSED|CHECKED.
    if (FAILED(Result) || !IsSelf(Child) || Out->vt != VT_I4) return Result;
    if (CheckButton) {
      // The system's object of a button says "pressed" while the mouse is
      // down on it; a check button says "checked".
      Out->lVal &= ~STATE_SYSTEM_PRESSED;
      if (Checked) Out->lVal |= STATE_SYSTEM_CHECKED;
    }
    if (Decorative) {
      // Focus flags are cleared as well, so a screen reader neither stops on the picture nor
      // reports it focused.
      Out->lVal |= STATE_SYSTEM_INVISIBLE;
      Out->lVal &= ~(STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED);
    }
    return Result;
  }
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** Out) override {
    return Std() ? Std()->get_accParent(Out) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* Out) override {
    return Std() ? Std()->get_accChildCount(Out) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT Child, IDispatch** Out) override {
    return Std() ? Std()->get_accChild(Child, Out) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT Child, BSTR* Out) override {
    return Std() ? Std()->get_accValue(Child, Out) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT Child, BSTR* Out) override {
    return Std() ? Std()->get_accDescription(Child, Out) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT Child, BSTR* Out) override {
    return Std() ? Std()->get_accHelp(Child, Out) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* File, VARIANT Child, long* Topic) override {
    return Std() ? Std()->get_accHelpTopic(File, Child, Topic) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT Child, BSTR* Out) override {
    return Std() ? Std()->get_accKeyboardShortcut(Child, Out) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* Out) override { return Std() ? Std()->get_accFocus(Out) : E_FAIL; }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* Out) override {
    return Std() ? Std()->get_accSelection(Out) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT Child, BSTR* Out) override {
    return Std() ? Std()->get_accDefaultAction(Child, Out) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE accSelect(long Flags, VARIANT Child) override {
    return Std() ? Std()->accSelect(Flags, Child) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE accLocation(long* Left, long* Top, long* Width, long* Height, VARIANT Child) override {
    return Std() ? Std()->accLocation(Left, Top, Width, Height, Child) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long Direction, VARIANT Start, VARIANT* Out) override {
    return Std() ? Std()->accNavigate(Direction, Start, Out) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long X, long Y, VARIANT* Out) override {
    return Std() ? Std()->accHitTest(X, Y, Out) : E_FAIL;
  }
  // The system's: a click, which flips the switch.
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT Child) override {
    return Std() ? Std()->accDoDefaultAction(Child) : E_FAIL;
  }
  // Names and values are set only through TAccessibleControl, so clients may not set them.
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
  // Private, so the object can only be destroyed through Release and must live on the heap.
  ~TAccessibleObject() = default;
  // Starts at 1: that reference is the subclass's, dropped on WM_NCDESTROY.
  LONG FRefs = 1;
  HWND FControl;
  IAccessible* FStd = nullptr;
};

namespace {

LRESULT CALLBACK AccessibleProc(HWND Control, UINT Message, WPARAM WParam, LPARAM LParam, UINT_PTR,
                                DWORD_PTR Data) {
  // Data is the object pointer given to SetWindowSubclass in the constructor.
  auto* Object = reinterpret_cast<TAccessibleObject*>(Data);
  switch (Message) {
    case WM_GETOBJECT:
      // lParam carries the object's identifier as a 32-bit value.
      if (static_cast<LONG>(static_cast<DWORD>(LParam)) == OBJID_CLIENT && Object->Std())
        return LresultFromObject(__uuidof(IAccessible), WParam, static_cast<IAccessible*>(Object));
      break;
    case WM_NCDESTROY:
      // Subclass and property go first, so no message or constructor finds the object again. Then
      // Detach, and Release drops the subclass's reference; this deletes the object unless a
      // client still holds it.
      RemoveWindowSubclass(Control, AccessibleProc, kSubclassId);
      RemovePropW(Control, kObjectProperty);
      Object->Detach();
      Object->Release();
      break;
  }
  return DefSubclassProc(Control, Message, WParam, LParam);
}

// The event names the control's client object itself, the same one that WM_GETOBJECT answers for.
void NotifyChange(HWND Control, DWORD Event) { NotifyWinEvent(Event, Control, OBJID_CLIENT, CHILDID_SELF); }

}  // namespace

TAccessibleControl::TAccessibleControl(HWND Control) : FControl(Control), FObject(nullptr) {
  // A second TAccessibleControl for the same control shares the existing object and its fields. It
  // takes no reference, because the subclass owns the object.
  if ((FObject = static_cast<TAccessibleObject*>(GetPropW(Control, kObjectProperty)))) return;
  FObject = new TAccessibleObject(Control);
  if (!SetWindowSubclass(Control, AccessibleProc, kSubclassId, reinterpret_cast<DWORD_PTR>(FObject))) {
    // Without a subclass nothing would release the object: dropping the only reference deletes it,
    // and the null FObject turns every setter into a no-op.
    FObject->Release();
    FObject = nullptr;
    return;
  }
  // Set only once the subclass is in place, so the property never points to an object that
  // WM_NCDESTROY will not clean up.
  SetPropW(Control, kObjectProperty, FObject);
}

void TAccessibleControl::SetName(const std::wstring& Name) {
  // For example, SetName(L"A") raises no event because the control is new; L"A" again returns
  // here; then L"B" raises EVENT_OBJECT_NAMECHANGE.
  if (!FObject || (FObject->HasName && FObject->Name == Name)) return;
  // The first name is no change: the control is new.
  const bool Changed = FObject->HasName;
  FObject->Name = Name;
  FObject->HasName = true;
  if (Changed) NotifyChange(FControl, EVENT_OBJECT_NAMECHANGE);
}

void TAccessibleControl::SetCheckButton(bool Checked) {
  if (!FObject) return;
  // Only a real flip of an existing check button is announced. SetCheckButton(true) on a plain
  // button is silent; a later SetCheckButton(false) raises EVENT_OBJECT_STATECHANGE.
  const bool Changed = FObject->CheckButton && FObject->Checked != Checked;
  FObject->CheckButton = true;
  FObject->Checked = Checked;
  if (Changed) NotifyChange(FControl, EVENT_OBJECT_STATECHANGE);
}

void TAccessibleControl::SetDecorative() {
  // Raises no event and cannot be undone.
  if (FObject) FObject->Decorative = true;
}

void MakeLiveRegion(HWND Label) {
  IAccPropServices* Services = nullptr;
  // Returns quietly when the annotation service cannot be created, for instance without Dynamic
  // Annotation, or when COM is not initialised on this thread.
  if (FAILED(CoCreateInstance(kAccPropServicesClass, nullptr, CLSCTX_INPROC_SERVER, kAccPropServicesInterface,
                              reinterpret_cast<void**>(&Services))))
    return;
  VARIANT Polite;
  // A VT_I4 holds no resource, so Polite needs no VariantClear.
  VariantInit(&Polite);
  Polite.vt = VT_I4;
  Polite.lVal = kLivePolite;
  Services->SetHwndProp(Label, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, kLiveSettingProperty, Polite);
  Services->Release();
}

// Both events are raised whether or not the label was made a live region; without LiveSetting,
// clients act on the name change alone.
void AnnounceText(HWND Label) {
  NotifyChange(Label, EVENT_OBJECT_NAMECHANGE);
  NotifyChange(Label, EVENT_OBJECT_LIVEREGIONCHANGED);
}

}  // namespace ostrel::win32
