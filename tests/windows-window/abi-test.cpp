// The project's WebView2 declarations against the runtime's ABI: each
// method's vtable slot and each interface's ID, as the released SDK headers
// give them (the table below was written from them, not from wv2-abi.h).
#include <windows.h>

#include <cstring>
#include <string>

#include "shell/wv2-abi.h"
#include "support.h"

namespace hm::test {
namespace {

using namespace hm::wv2;

// GCC's pointer to a virtual member function holds 1 + the function's byte
// offset in the vtable.
template <class F>
int slot_of(F f) {
  std::ptrdiff_t raw = 0;
  std::memcpy(&raw, &f, sizeof raw);
  return static_cast<int>((raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

struct Slot {
  const char* iface;
  const char* method;
  int expected;
  int declared;
};

#define HM_SLOT(I, M, N) \
  Slot { #I, #M, N, slot_of(&I::M) }

const Slot kSlots[] = {
    HM_SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3),
    HM_SLOT(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments, 3),
    HM_SLOT(ICoreWebView2EnvironmentOptions, put_AdditionalBrowserArguments, 4),
    HM_SLOT(ICoreWebView2EnvironmentOptions, get_Language, 5),
    HM_SLOT(ICoreWebView2EnvironmentOptions, put_Language, 6),
    HM_SLOT(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion, 7),
    HM_SLOT(ICoreWebView2EnvironmentOptions, put_TargetCompatibleBrowserVersion, 8),
    HM_SLOT(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount, 9),
    HM_SLOT(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount, 10),
    HM_SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
    HM_SLOT(ICoreWebView2Environment, CreateWebResourceResponse, 4),
    HM_SLOT(ICoreWebView2Environment, get_BrowserVersionString, 5),
    HM_SLOT(ICoreWebView2Environment, add_NewBrowserVersionAvailable, 6),
    HM_SLOT(ICoreWebView2Environment, remove_NewBrowserVersionAvailable, 7),
    HM_SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3),
    HM_SLOT(ICoreWebView2Controller, get_IsVisible, 3),
    HM_SLOT(ICoreWebView2Controller, put_IsVisible, 4),
    HM_SLOT(ICoreWebView2Controller, get_Bounds, 5),
    HM_SLOT(ICoreWebView2Controller, put_Bounds, 6),
    HM_SLOT(ICoreWebView2Controller, get_ZoomFactor, 7),
    HM_SLOT(ICoreWebView2Controller, put_ZoomFactor, 8),
    HM_SLOT(ICoreWebView2Controller, add_ZoomFactorChanged, 9),
    HM_SLOT(ICoreWebView2Controller, remove_ZoomFactorChanged, 10),
    HM_SLOT(ICoreWebView2Controller, SetBoundsAndZoomFactor, 11),
    HM_SLOT(ICoreWebView2Controller, MoveFocus, 12),
    HM_SLOT(ICoreWebView2Controller, add_MoveFocusRequested, 13),
    HM_SLOT(ICoreWebView2Controller, remove_MoveFocusRequested, 14),
    HM_SLOT(ICoreWebView2Controller, add_GotFocus, 15),
    HM_SLOT(ICoreWebView2Controller, remove_GotFocus, 16),
    HM_SLOT(ICoreWebView2Controller, add_LostFocus, 17),
    HM_SLOT(ICoreWebView2Controller, remove_LostFocus, 18),
    HM_SLOT(ICoreWebView2Controller, add_AcceleratorKeyPressed, 19),
    HM_SLOT(ICoreWebView2Controller, remove_AcceleratorKeyPressed, 20),
    HM_SLOT(ICoreWebView2Controller, get_ParentWindow, 21),
    HM_SLOT(ICoreWebView2Controller, put_ParentWindow, 22),
    HM_SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
    HM_SLOT(ICoreWebView2Controller, Close, 24),
    HM_SLOT(ICoreWebView2Controller, get_CoreWebView2, 25),
    HM_SLOT(ICoreWebView2, get_Settings, 3),
    HM_SLOT(ICoreWebView2, get_Source, 4),
    HM_SLOT(ICoreWebView2, Navigate, 5),
    HM_SLOT(ICoreWebView2, NavigateToString, 6),
    HM_SLOT(ICoreWebView2, add_NavigationStarting, 7),
    HM_SLOT(ICoreWebView2, remove_NavigationStarting, 8),
    HM_SLOT(ICoreWebView2, add_ContentLoading, 9),
    HM_SLOT(ICoreWebView2, remove_ContentLoading, 10),
    HM_SLOT(ICoreWebView2, add_SourceChanged, 11),
    HM_SLOT(ICoreWebView2, remove_SourceChanged, 12),
    HM_SLOT(ICoreWebView2, add_HistoryChanged, 13),
    HM_SLOT(ICoreWebView2, remove_HistoryChanged, 14),
    HM_SLOT(ICoreWebView2, add_NavigationCompleted, 15),
    HM_SLOT(ICoreWebView2, remove_NavigationCompleted, 16),
    HM_SLOT(ICoreWebView2, add_FrameNavigationStarting, 17),
    HM_SLOT(ICoreWebView2, remove_FrameNavigationStarting, 18),
    HM_SLOT(ICoreWebView2, add_FrameNavigationCompleted, 19),
    HM_SLOT(ICoreWebView2, remove_FrameNavigationCompleted, 20),
    HM_SLOT(ICoreWebView2, add_ScriptDialogOpening, 21),
    HM_SLOT(ICoreWebView2, remove_ScriptDialogOpening, 22),
    HM_SLOT(ICoreWebView2, add_PermissionRequested, 23),
    HM_SLOT(ICoreWebView2, remove_PermissionRequested, 24),
    HM_SLOT(ICoreWebView2, add_ProcessFailed, 25),
    HM_SLOT(ICoreWebView2, remove_ProcessFailed, 26),
    HM_SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27),
    HM_SLOT(ICoreWebView2, RemoveScriptToExecuteOnDocumentCreated, 28),
    HM_SLOT(ICoreWebView2, ExecuteScript, 29),
    HM_SLOT(ICoreWebView2, CapturePreview, 30),
    HM_SLOT(ICoreWebView2, Reload, 31),
    HM_SLOT(ICoreWebView2, PostWebMessageAsJson, 32),
    HM_SLOT(ICoreWebView2, PostWebMessageAsString, 33),
    HM_SLOT(ICoreWebView2, add_WebMessageReceived, 34),
    HM_SLOT(ICoreWebView2, remove_WebMessageReceived, 35),
    HM_SLOT(ICoreWebView2, CallDevToolsProtocolMethod, 36),
    HM_SLOT(ICoreWebView2, get_BrowserProcessId, 37),
    HM_SLOT(ICoreWebView2, get_CanGoBack, 38),
    HM_SLOT(ICoreWebView2, get_CanGoForward, 39),
    HM_SLOT(ICoreWebView2, GoBack, 40),
    HM_SLOT(ICoreWebView2, GoForward, 41),
    HM_SLOT(ICoreWebView2, GetDevToolsProtocolEventReceiver, 42),
    HM_SLOT(ICoreWebView2, Stop, 43),
    HM_SLOT(ICoreWebView2, add_NewWindowRequested, 44),
    HM_SLOT(ICoreWebView2, remove_NewWindowRequested, 45),
    HM_SLOT(ICoreWebView2, add_DocumentTitleChanged, 46),
    HM_SLOT(ICoreWebView2, remove_DocumentTitleChanged, 47),
    HM_SLOT(ICoreWebView2, get_DocumentTitle, 48),
    HM_SLOT(ICoreWebView2, AddHostObjectToScript, 49),
    HM_SLOT(ICoreWebView2, RemoveHostObjectFromScript, 50),
    HM_SLOT(ICoreWebView2, OpenDevToolsWindow, 51),
    HM_SLOT(ICoreWebView2, add_ContainsFullScreenElementChanged, 52),
    HM_SLOT(ICoreWebView2, remove_ContainsFullScreenElementChanged, 53),
    HM_SLOT(ICoreWebView2, get_ContainsFullScreenElement, 54),
    HM_SLOT(ICoreWebView2, add_WebResourceRequested, 55),
    HM_SLOT(ICoreWebView2, remove_WebResourceRequested, 56),
    HM_SLOT(ICoreWebView2, AddWebResourceRequestedFilter, 57),
    HM_SLOT(ICoreWebView2, RemoveWebResourceRequestedFilter, 58),
    HM_SLOT(ICoreWebView2, add_WindowCloseRequested, 59),
    HM_SLOT(ICoreWebView2, remove_WindowCloseRequested, 60),
    HM_SLOT(ICoreWebView2Settings, get_IsScriptEnabled, 3),
    HM_SLOT(ICoreWebView2Settings, put_IsScriptEnabled, 4),
    HM_SLOT(ICoreWebView2Settings, get_IsWebMessageEnabled, 5),
    HM_SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled, 6),
    HM_SLOT(ICoreWebView2Settings, get_AreDefaultScriptDialogsEnabled, 7),
    HM_SLOT(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled, 8),
    HM_SLOT(ICoreWebView2Settings, get_IsStatusBarEnabled, 9),
    HM_SLOT(ICoreWebView2Settings, put_IsStatusBarEnabled, 10),
    HM_SLOT(ICoreWebView2Settings, get_AreDevToolsEnabled, 11),
    HM_SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 12),
    HM_SLOT(ICoreWebView2Settings, get_AreDefaultContextMenusEnabled, 13),
    HM_SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, 14),
    HM_SLOT(ICoreWebView2Settings, get_AreHostObjectsAllowed, 15),
    HM_SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed, 16),
    HM_SLOT(ICoreWebView2Settings, get_IsZoomControlEnabled, 17),
    HM_SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled, 18),
    HM_SLOT(ICoreWebView2Settings, get_IsBuiltInErrorPageEnabled, 19),
    HM_SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled, 20),
    HM_SLOT(ICoreWebView2Settings2, get_UserAgent, 21),
    HM_SLOT(ICoreWebView2Settings2, put_UserAgent, 22),
    HM_SLOT(ICoreWebView2Settings3, get_AreBrowserAcceleratorKeysEnabled, 23),
    HM_SLOT(ICoreWebView2Settings3, put_AreBrowserAcceleratorKeysEnabled, 24),
    HM_SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke, 3),
    HM_SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3),
    HM_SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated, 4),
    HM_SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsRedirected, 5),
    HM_SLOT(ICoreWebView2NavigationStartingEventArgs, get_RequestHeaders, 6),
    HM_SLOT(ICoreWebView2NavigationStartingEventArgs, get_Cancel, 7),
    HM_SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8),
    HM_SLOT(ICoreWebView2NavigationStartingEventArgs, get_NavigationId, 9),
    HM_SLOT(ICoreWebView2NavigationCompletedEventHandler, Invoke, 3),
    HM_SLOT(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess, 3),
    HM_SLOT(ICoreWebView2NavigationCompletedEventArgs, get_WebErrorStatus, 4),
    HM_SLOT(ICoreWebView2NavigationCompletedEventArgs, get_NavigationId, 5),
    HM_SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke, 3),
    HM_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3),
    HM_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Response, 4),
    HM_SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5),
    HM_SLOT(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral, 6),
    HM_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_ResourceContext, 7),
    HM_SLOT(ICoreWebView2WebResourceRequest, get_Uri, 3),
    HM_SLOT(ICoreWebView2WebResourceRequest, put_Uri, 4),
    HM_SLOT(ICoreWebView2WebResourceRequest, get_Method, 5),
    HM_SLOT(ICoreWebView2WebResourceRequest, put_Method, 6),
    HM_SLOT(ICoreWebView2WebResourceRequest, get_Content, 7),
    HM_SLOT(ICoreWebView2WebResourceRequest, put_Content, 8),
    HM_SLOT(ICoreWebView2WebResourceRequest, get_Headers, 9),
    HM_SLOT(ICoreWebView2WebResourceResponse, get_Content, 3),
    HM_SLOT(ICoreWebView2WebResourceResponse, put_Content, 4),
    HM_SLOT(ICoreWebView2WebResourceResponse, get_Headers, 5),
    HM_SLOT(ICoreWebView2WebResourceResponse, get_StatusCode, 6),
    HM_SLOT(ICoreWebView2WebResourceResponse, put_StatusCode, 7),
    HM_SLOT(ICoreWebView2WebResourceResponse, get_ReasonPhrase, 8),
    HM_SLOT(ICoreWebView2WebResourceResponse, put_ReasonPhrase, 9),
    HM_SLOT(ICoreWebView2Deferral, Complete, 3),
    HM_SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3),
    HM_SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3),
    HM_SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson, 4),
    HM_SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5),
    HM_SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke, 3),
    HM_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 3),
    HM_SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_NewWindow, 4),
    HM_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_NewWindow, 5),
    HM_SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6),
    HM_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Handled, 7),
    HM_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated, 8),
    HM_SLOT(ICoreWebView2NewWindowRequestedEventArgs, GetDeferral, 9),
    HM_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_WindowFeatures, 10),
    HM_SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke, 3),
    HM_SLOT(ICoreWebView2Environment2, CreateWebResourceRequest, 8),
    HM_SLOT(ICoreWebView2Environment3, CreateCoreWebView2CompositionController, 9),
    HM_SLOT(ICoreWebView2Environment3, CreateCoreWebView2PointerInfo, 10),
    HM_SLOT(ICoreWebView2Environment4, GetAutomationProviderForWindow, 11),
    HM_SLOT(ICoreWebView2Environment5, add_BrowserProcessExited, 12),
    HM_SLOT(ICoreWebView2Environment5, remove_BrowserProcessExited, 13),
    HM_SLOT(ICoreWebView2BrowserProcessExitedEventHandler, Invoke, 3),
    HM_SLOT(ICoreWebView2BrowserProcessExitedEventArgs, get_BrowserProcessExitKind, 3),
    HM_SLOT(ICoreWebView2BrowserProcessExitedEventArgs, get_BrowserProcessId, 4),
};

TEST(WebView2Abi, EveryMethodSitsInItsSlot) {
  for (const Slot& s : kSlots) EXPECT_EQ(s.declared, s.expected) << s.iface << "::" << s.method;
}

struct Iid {
  const char* iface;
  const wchar_t* expected;
  const GUID& declared;
};

const Iid kIids[] = {
    {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler", L"{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}",
     IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler},
    {"ICoreWebView2EnvironmentOptions", L"{2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5}",
     IID_ICoreWebView2EnvironmentOptions},
    {"ICoreWebView2Environment", L"{B96D755E-0319-4E92-A296-23436F46A1FC}", IID_ICoreWebView2Environment},
    {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler", L"{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}",
     IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler},
    {"ICoreWebView2Controller", L"{4D00C0D1-9434-4EB6-8078-8697A560334F}", IID_ICoreWebView2Controller},
    {"ICoreWebView2", L"{76ECEACB-0462-4D94-AC83-423A6793775E}", IID_ICoreWebView2},
    {"ICoreWebView2Settings", L"{E562E4F0-D7FA-43AC-8D71-C05150499F00}", IID_ICoreWebView2Settings},
    {"ICoreWebView2Settings2", L"{EE9A0F68-F46C-4E32-AC23-EF8CAC224D2A}", IID_ICoreWebView2Settings2},
    {"ICoreWebView2Settings3", L"{FDB5AB74-AF33-4854-84F0-0A631DEB5EBA}", IID_ICoreWebView2Settings3},
    {"ICoreWebView2NavigationStartingEventHandler", L"{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}",
     IID_ICoreWebView2NavigationStartingEventHandler},
    {"ICoreWebView2NavigationStartingEventArgs", L"{5B495469-E119-438A-9B18-7604F25F2E49}",
     IID_ICoreWebView2NavigationStartingEventArgs},
    {"ICoreWebView2NavigationCompletedEventHandler", L"{D33A35BF-1C49-4F98-93AB-006E0533FE1C}",
     IID_ICoreWebView2NavigationCompletedEventHandler},
    {"ICoreWebView2NavigationCompletedEventArgs", L"{30D68B7D-20D9-4752-A9CA-EC8448FBB5C1}",
     IID_ICoreWebView2NavigationCompletedEventArgs},
    {"ICoreWebView2WebResourceRequestedEventHandler", L"{AB00B74C-15F1-4646-80E8-E76341D25D71}",
     IID_ICoreWebView2WebResourceRequestedEventHandler},
    {"ICoreWebView2WebResourceRequestedEventArgs", L"{453E667F-12C7-49D4-BE6D-DDBE7956F57A}",
     IID_ICoreWebView2WebResourceRequestedEventArgs},
    {"ICoreWebView2WebResourceRequest", L"{97055CD4-512C-4264-8B5F-E3F446CEA6A5}",
     IID_ICoreWebView2WebResourceRequest},
    {"ICoreWebView2WebResourceResponse", L"{AAFCC94F-FA27-48FD-97DF-830EF75AAEC9}",
     IID_ICoreWebView2WebResourceResponse},
    {"ICoreWebView2Deferral", L"{C10E7F7B-B585-46F0-A623-8BEFBF3E4EE0}", IID_ICoreWebView2Deferral},
    {"ICoreWebView2WebMessageReceivedEventHandler", L"{57213F19-00E6-49FA-8E07-898EA01ECBD2}",
     IID_ICoreWebView2WebMessageReceivedEventHandler},
    {"ICoreWebView2WebMessageReceivedEventArgs", L"{0F99A40C-E962-4207-9E92-E3D542EFF849}",
     IID_ICoreWebView2WebMessageReceivedEventArgs},
    {"ICoreWebView2NewWindowRequestedEventHandler", L"{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}",
     IID_ICoreWebView2NewWindowRequestedEventHandler},
    {"ICoreWebView2NewWindowRequestedEventArgs", L"{34ACB11C-FC37-4418-9132-F9C21D1EAFB9}",
     IID_ICoreWebView2NewWindowRequestedEventArgs},
    {"ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler",
     L"{B99369F3-9B11-47B5-BC6F-8E7895FCEA17}",
     IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler},
    {"ICoreWebView2Environment5", L"{319E423D-E0D7-4B8D-9254-AE9475DE9B17}", IID_ICoreWebView2Environment5},
    {"ICoreWebView2BrowserProcessExitedEventHandler", L"{FA504257-A216-4911-A860-FE8825712861}",
     IID_ICoreWebView2BrowserProcessExitedEventHandler},
    {"ICoreWebView2BrowserProcessExitedEventArgs", L"{1F00663F-AF8C-4782-9CDD-DD01C52E34CB}",
     IID_ICoreWebView2BrowserProcessExitedEventArgs},
};

TEST(WebView2Abi, EveryInterfaceHasItsReleasedId) {
  for (const Iid& i : kIids) {
    GUID expected{};
    ASSERT_EQ(::CLSIDFromString(i.expected, &expected), NOERROR) << i.iface;
    EXPECT_TRUE(expected == i.declared) << i.iface;
  }
}

}  // namespace
}  // namespace hm::test
