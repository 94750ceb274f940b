// The real Windows API layer: Windows Installer, WMI (root\cimv2), COM, shell links, the
// administrator test and the version. Built only on Windows; scripts/check-windows-build.sh
// compiles it with the mingw-w64 cross compiler on Linux so it keeps compiling.
//
// Every COM use opens its own apartment scope (CoInitializeEx is counted per thread, so this
// nests inside the caller's own initialisation) and releases every interface it obtained.
#include "utils/platform/windowsApi.h"

#ifndef _WIN32_DCOM
#define _WIN32_DCOM
#endif
#include <windows.h>

#include <msi.h>
#include <objbase.h>
#include <oleauto.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wbemidl.h>

#include <string>
#include <vector>

namespace windowsApi {

// The layer's own names for the results are checked against the system's here, where both exist.
static_assert(kErrorSuccess == ERROR_SUCCESS, "Windows Installer result codes");
static_assert(kErrorInvalidParameter == ERROR_INVALID_PARAMETER, "Windows Installer result codes");
static_assert(kErrorMoreData == ERROR_MORE_DATA, "Windows Installer result codes");
static_assert(kErrorNoMoreItems == ERROR_NO_MORE_ITEMS, "Windows Installer result codes");
static_assert(kErrorUnknownProduct == ERROR_UNKNOWN_PRODUCT, "Windows Installer result codes");
static_assert(kErrorUnknownProperty == ERROR_UNKNOWN_PROPERTY, "Windows Installer result codes");
static_assert(kShowMinNoActive == SW_SHOWMINNOACTIVE, "window-show value");

namespace {

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

// A null BSTR gives an empty string. The length comes from SysStringLen, so the text is not cut at
// an embedded null.
QString fromBstr(BSTR text)
{
    return text ? QString::fromWCharArray(text, int(SysStringLen(text))) : QString();
}

QString hresultText(HRESULT hr)
{
    // The value is cast to unsigned and zero-padded to eight hex digits, so hr = 5 gives "HRESULT
    // 0x00000005" and negative HRESULTs print without a sign.
    return QStringLiteral("HRESULT 0x%1").arg(quint32(hr), 8, 16, QLatin1Char('0'));
}

// Releases a COM interface when it goes out of scope.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr &) = delete;
    ComPtr &operator=(const ComPtr &) = delete;
    // Any interface already held is released before the slot is handed to an out-parameter, so
    // reusing a ComPtr for a second call does not leak the first interface.
    T **out()
    {
        reset();
        return &p_;
    }
    void **outVoid() { return reinterpret_cast<void **>(out()); }
    T *operator->() const { return p_; }
    T *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset()
    {
        if (p_)
            p_->Release();
        p_ = nullptr;
    }

private:
    T *p_ = nullptr;
};

// A counted COM initialisation for the length of one call.
class ComScope {
public:
    ComScope()
        : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))
    {
    }
    ~ComScope()
    {
        // Only a successful initialise is balanced. A result that is already initialised but still
        // a success is counted by COM and released here, while RPC_E_CHANGED_MODE counts nothing
        // and so is not released.
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }
    ComScope(const ComScope &) = delete;
    ComScope &operator=(const ComScope &) = delete;
    // Usable also when the thread already chose another apartment model.
    bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT hr_;
};

class Variant {
public:
    Variant() { VariantInit(&v_); }
    ~Variant() { VariantClear(&v_); }
    Variant(const Variant &) = delete;
    Variant &operator=(const Variant &) = delete;
    // Taking the address yields the inner VARIANT*, so &value can be handed straight to
    // IWbemClassObject::Get, and the destructor clears whatever Get stored.
    VARIANT *operator&() { return &v_; }
    QString text() const { return v_.vt == VT_BSTR ? fromBstr(v_.bstrVal) : QString(); }
    // Integer variants are widened to qint64, and a string is parsed as a decimal number. For
    // example, a BSTR "42" gives 42, while "abc", VT_NULL or any other type gives the fallback.
    qint64 number(qint64 fallback) const
    {
        switch (v_.vt) {
        case VT_I4: return v_.lVal;
        case VT_UI4: return v_.ulVal;
        case VT_I2: return v_.iVal;
        case VT_UI2: return v_.uiVal;
        case VT_I8: return v_.llVal;
        case VT_UI8: return qint64(v_.ullVal);
        case VT_BSTR: {
            bool ok = false;
            const qint64 value = fromBstr(v_.bstrVal).toLongLong(&ok);
            return ok ? value : fallback;
        }
        default: return fallback;
        }
    }

private:
    VARIANT v_;
};

class Bstr {
public:
    // SysAllocString copies the text up to its first null character.
    explicit Bstr(const std::wstring &text)
        : b_(SysAllocString(text.c_str()))
    {
    }
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr &) = delete;
    Bstr &operator=(const Bstr &) = delete;
    operator BSTR() const { return b_; }

private:
    BSTR b_;
};

// A WQL string literal: backslashes and quotes escaped, so a name can never change the query.
std::wstring wqlString(const QString &value)
{
    // Each backslash and single quote gains a leading backslash inside single quotes. For example,
    // O'Brien becomes 'O\'Brien'.
    std::wstring out = L"'";
    for (const wchar_t c : wide(value)) {
        if (c == L'\\' || c == L'\'')
            out += L'\\';
        out += c;
    }
    return out + L"'";
}

bool connectWmi(ComPtr<IWbemServices> *services)
{
    ComPtr<IWbemLocator> locator;
    // The steps are: create the locator, connect to ROOT\CIMV2 as the current user, then set
    // impersonation on the proxy. Any failed step gives false, and interfaces already obtained are
    // released by their ComPtr owners.
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                locator.outVoid()))) {
        return false;
    }
    Bstr ns(L"ROOT\\CIMV2");
    if (FAILED(locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                      services->out()))) {
        return false;
    }
    return SUCCEEDED(CoSetProxyBlanket(services->get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                       RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                       EOAC_NONE));
}

QString property(IWbemClassObject *object, const wchar_t *name)
{
    Variant value;
    // A failed Get and a value that is not a string both give an empty string, so callers cannot
    // tell a missing property from an empty one.
    if (FAILED(object->Get(name, 0, &value, nullptr, nullptr)))
        return QString();
    return value.text();
}

qint64 numberProperty(IWbemClassObject *object, const wchar_t *name, qint64 fallback)
{
    Variant value;
    if (FAILED(object->Get(name, 0, &value, nullptr, nullptr)))
        return fallback;
    return value.number(fallback);
}

// Runs a WQL query and hands every object to visit.
template <typename Visit>
bool query(IWbemServices *services, const std::wstring &wql, Visit visit)
{
    ComPtr<IEnumWbemClassObject> results;
    Bstr language(L"WQL");
    Bstr text(wql);
    // The forward-only, return-immediately flags let results stream one object at a time without
    // WMI keeping them for a rewind.
    if (FAILED(services->ExecQuery(language, text,
                                   WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                   results.out()))) {
        return false;
    }
    while (true) {
        ComPtr<IWbemClassObject> object;
        ULONG returned = 0;
        const HRESULT hr = results->Next(WBEM_INFINITE, 1, object.out(), &returned);
        // The loop stops on an error as well as at the end, and query still returns true. A query
        // that fails part-way therefore looks like a shorter result.
        if (FAILED(hr) || returned == 0)
            break;
        visit(object.get());
    }
    return true;
}

// Calls a method without arguments on the object at path: its ReturnValue, or -1.
int callMethod(IWbemServices *services, const QString &objectPath, const wchar_t *method,
               IWbemClassObject *inParams = nullptr)
{
    Bstr path(wide(objectPath));
    Bstr name(method);
    ComPtr<IWbemClassObject> out;
    // A failed call, or one that produces no output object, gives -1, and so does an output
    // without a numeric ReturnValue.
    if (FAILED(services->ExecMethod(path, name, 0, nullptr, inParams, out.out(), nullptr)) || !out)
        return -1;
    return int(numberProperty(out.get(), L"ReturnValue", -1));
}

int serviceMethod(const QString &name, const wchar_t *method)
{
    ComScope com;
    ComPtr<IWbemServices> services;
    if (!com.usable() || !connectWmi(&services))
        return -1;
    // The key property Name is selected and the object path built from it: the path of a
    // partial instance (one that selects only some properties) is not guaranteed.
    QString serviceName;
    // Only the first match's Name is kept, spelled as WMI stores it, so the object path uses WMI's
    // spelling rather than the caller's.
    query(services.get(), L"SELECT Name FROM Win32_Service WHERE Name = " + wqlString(name),
          [&](IWbemClassObject *object) {
              if (serviceName.isEmpty())
                  serviceName = property(object, L"Name");
          });
    // An unknown service gives -1 without calling any method.
    return serviceName.isEmpty() ? -1 : callMethod(services.get(), serviceObjectPath(serviceName), method);
}

class RealWindowsApi : public WindowsApi {
public:
    unsigned msiEnumProducts(unsigned index, QString *productCode) override
    {
        wchar_t buffer[kProductCodeBufferChars] = {};
        // The buffer starts zeroed, and on success the code is read up to its null terminator.
        const UINT result = MsiEnumProductsW(DWORD(index), buffer);
        if (result == ERROR_SUCCESS)
            *productCode = QString::fromWCharArray(buffer);
        return result;
    }

    unsigned msiGetProductInfo(const QString &productCode, const QString &propertyName,
                               int *bufferChars, QString *value) override
    {
        // At least one character is allocated so the buffer's data pointer is valid when the
        // caller asks for 0. size goes in as the buffer length and comes back as the value's
        // length without terminator.
        std::vector<wchar_t> buffer(size_t(qMax(*bufferChars, 1)), L'\0');
        DWORD size = DWORD(buffer.size());
        const std::wstring code = wide(productCode);
        const std::wstring name = wide(propertyName);
        const UINT result = MsiGetProductInfoW(code.c_str(), name.c_str(), buffer.data(), &size);
        *bufferChars = int(size);
        if (result == ERROR_SUCCESS)
            *value = QString::fromWCharArray(buffer.data(), int(qMin<size_t>(size, buffer.size())));
        return result;
    }

    bool comInitialize() override
    {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(hr))
            ++comDepth;
        // Only successful initialisations raise this thread's count. RPC_E_CHANGED_MODE still
        // reports COM as usable but adds nothing, so comUninitialize never releases an
        // initialisation it did not make.
        return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
    }

    void comUninitialize() override
    {
        // Only what this thread's comInitialize counted is released.
        if (comDepth > 0) {
            --comDepth;
            CoUninitialize();
        }
    }

    bool wmiAvailable() override
    {
        ComScope com;
        ComPtr<IWbemServices> services;
        // The connection is opened only to test it and is released on return.
        return com.usable() && connectWmi(&services);
    }

    QList<Service> servicesNamed(const QString &name) override
    {
        QList<Service> found;
        ComScope com;
        ComPtr<IWbemServices> services;
        if (!com.usable() || !connectWmi(&services))
            return found;
        query(services.get(),
              L"SELECT Name, State, StartMode FROM Win32_Service WHERE Name = " + wqlString(name),
              [&](IWbemClassObject *object) {
                  found.append(Service{property(object, L"Name"), property(object, L"State"),
                                       property(object, L"StartMode")});
              });
        return found;
    }

    int startService(const QString &name) override { return serviceMethod(name, L"StartService"); }
    int stopService(const QString &name) override { return serviceMethod(name, L"StopService"); }

    QList<Process> processesNamed(const QString &name) override
    {
        QList<Process> found;
        ComScope com;
        ComPtr<IWbemServices> services;
        if (!com.usable() || !connectWmi(&services))
            return found;
        query(services.get(),
              L"SELECT ProcessId, Name, CommandLine, ExecutablePath FROM Win32_Process WHERE Name = "
                  + wqlString(name),
              [&](IWbemClassObject *object) {
                  Process process;
                  // A ProcessId that is missing or not numeric becomes 0.
                  process.processId = quint32(numberProperty(object, L"ProcessId", 0));
                  process.name = property(object, L"Name");
                  process.commandLine = property(object, L"CommandLine");
                  process.executablePath = property(object, L"ExecutablePath");
                  found.append(process);
              });
        return found;
    }

    int terminateProcess(quint32 processId) override
    {
        ComScope com;
        ComPtr<IWbemServices> services;
        if (!com.usable() || !connectWmi(&services))
            return -1;
        // Terminate takes a Reason; pass 0 as callers without one do.
        ComPtr<IWbemClassObject> processClass;
        ComPtr<IWbemClassObject> inDefinition;
        ComPtr<IWbemClassObject> inParams;
        Bstr className(L"Win32_Process");
        if (FAILED(services->GetObject(className, 0, nullptr, processClass.out(), nullptr))
            || FAILED(processClass->GetMethod(L"Terminate", 0, inDefinition.out(), nullptr))
            || !inDefinition || FAILED(inDefinition->SpawnInstance(0, inParams.out()))) {
            return -1;
        }
        // A VT_I4 VARIANT owns nothing, so it needs no VariantClear. The result of Put is not
        // checked.
        VARIANT reason;
        VariantInit(&reason);
        reason.vt = VT_I4;
        reason.lVal = 0;
        inParams->Put(L"Reason", 0, &reason, 0);
        // The process is addressed by its Handle key, the process id written as a decimal string
        // inside quotes.
        return callMethod(services.get(),
                          QStringLiteral("Win32_Process.Handle=\"%1\"").arg(processId),
                          L"Terminate", inParams.get());
    }

    QStringList userAccountNames() override
    {
        QStringList names;
        ComScope com;
        ComPtr<IWbemServices> services;
        if (!com.usable() || !connectWmi(&services))
            return names;
        query(services.get(), L"SELECT Name FROM Win32_UserAccount",
              [&](IWbemClassObject *object) { names.append(property(object, L"Name")); });
        return names;
    }

    bool createShellLink(const ShellLink &link, QString *error) override
    {
        ComScope com;
        if (!com.usable()) {
            *error = QStringLiteral("COM is not available on this thread");
            return false;
        }
        ComPtr<IShellLinkW> shellLink;
        HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellLinkW, shellLink.outVoid());
        if (FAILED(hr)) {
            *error = hresultText(hr);
            return false;
        }
        // The setter results are not checked. Only creating the object, getting IPersistFile and
        // saving report failure, as HRESULT text.
        shellLink->SetPath(wide(link.target).c_str());
        shellLink->SetArguments(wide(link.arguments).c_str());
        shellLink->SetWorkingDirectory(wide(link.workingDirectory).c_str());
        shellLink->SetDescription(wide(link.description).c_str());
        shellLink->SetIconLocation(wide(link.iconPath).c_str(), link.iconIndex);
        shellLink->SetShowCmd(link.showCommand);
        ComPtr<IPersistFile> file;
        hr = shellLink->QueryInterface(IID_IPersistFile, file.outVoid());
        if (SUCCEEDED(hr))
            hr = file->Save(wide(link.path).c_str(), TRUE);
        if (FAILED(hr)) {
            *error = hresultText(hr);
            return false;
        }
        return true;
    }

    bool isUserAnAdmin() override { return IsUserAnAdmin() != FALSE; }

    Version version() override
    {
        // GetVersionEx answers 6.2 to programs without a compatibility manifest; ntdll does not.
        using RtlGetVersionFn = LONG(WINAPI *)(OSVERSIONINFOW *);
        OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof(info);
        if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
            const auto rtlGetVersion =
                reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")));
            if (rtlGetVersion && rtlGetVersion(&info) == 0)
                return Version{int(info.dwMajorVersion), int(info.dwMinorVersion)};
        }
        // When RtlGetVersion cannot be found or fails, the answer is 6.0.
        return Version{6, 0};
    }

private:
    // The count is thread_local, so the single shared instance still counts initialisations per
    // thread.
    static thread_local int comDepth;
};

thread_local int RealWindowsApi::comDepth = 0;

}  // namespace

WindowsApi &realWindowsApi()
{
    // One instance is created on first use and shared by every caller on Windows.
    static RealWindowsApi api;
    return api;
}

}  // namespace windowsApi
