#pragma once
// Small COM helpers for the WebView2 window: an owning interface pointer and
// completion/event handlers made from a function.
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace hm::wv2 {

// Owns one reference.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Com& operator=(Com o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Com() { reset(); }

  // Takes a pointer that already holds a reference (an out parameter).
  static Com adopt(T* p) {
    Com c;
    c.p_ = p;
    return c;
  }
  // Adds a reference of its own (an in parameter).
  static Com share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }

  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T** out() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  template <class U>
  Com<U> query(const GUID& iid) const {
    Com<U> u;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(u.out()));
    return u;
  }

 private:
  T* p_ = nullptr;
};

// A handler interface `I` (with ID `Iid`) whose Invoke calls a function. The
// runtime asks handlers for their own interface ID, so that is answered too.
template <class I, const GUID& Iid, class Invoke = decltype(&I::Invoke)>
class Callback;

template <class I, const GUID& Iid, class... Args>
class Callback<I, Iid, HRESULT (STDMETHODCALLTYPE I::*)(Args...)> final : public I {
 public:
  using Fn = std::function<HRESULT(Args...)>;

  // Returned with one reference, which the caller passes on or releases.
  static I* make(Fn fn) { return new Callback(std::move(fn)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == Iid) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  explicit Callback(Fn fn) : fn_(std::move(fn)) {}
  virtual ~Callback() = default;

  std::atomic<ULONG> refs_{1};
  Fn fn_;
};

// Hands `handler` (one reference) to `call`, then drops ours.
template <class I, class Call>
HRESULT with_handler(I* handler, Call call) {
  const HRESULT hr = call(handler);
  handler->Release();
  return hr;
}

}  // namespace hm::wv2
