// The asynchronous bridge. Its loop-side steps are small C functions bound to capsules, scheduled
// with call_soon_threadsafe(..., context=snapshot) or attached as done callbacks; they run on the
// loop thread with the lock held.
#include "async_bridge.h"

#include <utility>

namespace quilbay::py {
namespace {

constexpr const char* REQUEST_CAPSULE = "quilbay_core.request";
constexpr const char* PENDING_CAPSULE = "quilbay_core.provider_call";

// A callable of the standard library, looked up once per process (like the type objects): every
// request needs several, and an import plus attribute lookups per request were a visible part of
// its cost. Null with an exception set when the lookup fails; a later call tries again.
PyObject* library_function(PyObject*& slot, const char* module_name, const char* name) {
  if (slot) return slot;
  PyRef module = PyRef::steal(PyImport_ImportModule(module_name));
  if (module) slot = PyObject_GetAttrString(module.get(), name);
  return slot;
}

PyObject* get_running_loop() {
  static PyObject* function = nullptr;
  return library_function(function, "asyncio", "get_running_loop");
}

PyObject* copy_context() {
  static PyObject* function = nullptr;
  return library_function(function, "contextvars", "copy_context");
}

PyObject* ensure_future() {
  static PyObject* function = nullptr;
  return library_function(function, "asyncio", "ensure_future");
}

// {name: value}, with the key interned once per process.
PyRef keyword(const char* name, PyObject*& key, PyObject* value) {
  if (!key) key = PyUnicode_InternFromString(name);
  if (!key) return PyRef();
  PyRef kwargs = PyRef::steal(PyDict_New());
  if (!kwargs || PyDict_SetItem(kwargs.get(), key, value) < 0) return PyRef();
  return kwargs;
}

// The loop's call_soon_threadsafe(callback, *args, context=context); false with an exception set
// when the loop refuses (it raises once it is closed).
bool call_soon_threadsafe(PyObject* loop, PyObject* context, PyObject* callback, std::initializer_list<PyObject*> args) {
  static PyObject* method_name = nullptr;
  static PyObject* context_key = nullptr;
  if (!method_name) method_name = PyUnicode_InternFromString("call_soon_threadsafe");
  if (!method_name) return false;
  PyRef method = PyRef::steal(PyObject_GetAttr(loop, method_name));
  if (!method) return false;
  PyRef packed = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size() + 1)));
  if (!packed) return false;
  PyTuple_SetItem(packed.get(), 0, Py_NewRef(callback));
  Py_ssize_t i = 1;
  for (PyObject* arg : args) PyTuple_SetItem(packed.get(), i++, Py_NewRef(arg));
  PyRef kwargs = keyword("context", context_key, context);
  if (!kwargs) return false;
  return static_cast<bool>(PyRef::steal(PyObject_Call(method.get(), packed.get(), kwargs.get())));
}

// True iff calling `method` on `object` returns something true; false, with any error cleared,
// otherwise.
bool call_is_true(PyObject* object, const char* method) {
  PyRef result = PyRef::steal(PyObject_CallMethod(object, method, nullptr));
  const int truth = result ? PyObject_IsTrue(result.get()) : -1;
  if (truth < 0) PyErr_Clear();
  return truth == 1;
}

// Sets the caller's future, unless it is already done (cancelled, typically): the loop-side end
// of every delivery. Arguments: future, is_exception, value.
PyObject* settle(PyObject*, PyObject* args) {
  PyObject* future = nullptr;
  int is_exception = 0;
  PyObject* value = nullptr;
  if (!PyArg_ParseTuple(args, "OpO", &future, &is_exception, &value)) return nullptr;
  if (call_is_true(future, "done")) Py_RETURN_NONE;
  return PyObject_CallMethod(future, is_exception ? "set_exception" : "set_result", "O", value);
}

PyMethodDef SETTLE_DEF = {"_quilbay_settle", &settle, METH_VARARGS, nullptr};

PyObject* settle_function() {
  static PyObject* function = nullptr;  // created once per process, like the type objects
  if (!function) function = PyCFunction_NewEx(&SETTLE_DEF, nullptr, nullptr);
  return function;
}

// One provider awaitable in flight: the capsule payload shared by its start and done steps.
struct ProviderCall {
  std::shared_ptr<RequestBridge> bridge;
  RequestBridge::Outcome on_outcome;

  void complete(PyObject* result, PyObject* exception) {
    if (!on_outcome) return;
    RequestBridge::Outcome once = std::move(on_outcome);
    once(result, exception);
  }
};

ProviderCall* provider_call(PyObject* capsule) {
  return static_cast<ProviderCall*>(PyCapsule_GetPointer(capsule, PENDING_CAPSULE));
}

void destroy_provider_call(PyObject* capsule) { delete provider_call(capsule); }

std::shared_ptr<RequestBridge>* request_of(PyObject* capsule) {
  return static_cast<std::shared_ptr<RequestBridge>*>(PyCapsule_GetPointer(capsule, REQUEST_CAPSULE));
}

void destroy_request(PyObject* capsule) { delete request_of(capsule); }

}  // namespace

PyRef take_exception() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (!type) return PyRef::borrow(Py_None);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value && traceback) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value ? PyRef::steal(value) : PyRef::borrow(Py_None);
}

struct RequestBridge::Private {
  // Loop side of await_on_loop: wrap the awaitable in a future of the loop and wait for it. A
  // request already cancelled gets its awaitable cancelled at once, so nothing is left running.
  static PyObject* start(PyObject* capsule, PyObject* awaitable) {
    ProviderCall* call = provider_call(capsule);
    if (!call) return nullptr;
    RequestBridge& bridge = *call->bridge;
    static PyObject* loop_key = nullptr;
    PyRef future;
    PyObject* ensure = ensure_future();
    PyRef args = PyRef::steal(PyTuple_Pack(1, awaitable));
    PyRef kwargs = keyword("loop", loop_key, bridge.loop_.get());
    if (ensure && args && kwargs) future = PyRef::steal(PyObject_Call(ensure, args.get(), kwargs.get()));
    if (!future) {
      PyRef exception = take_exception();
      call->complete(nullptr, exception.get());
      Py_RETURN_NONE;
    }
    PyRef done = PyRef::steal(PyCFunction_NewEx(&DONE_DEF, capsule, nullptr));
    PyRef added = done ? PyRef::steal(PyObject_CallMethod(future.get(), "add_done_callback", "O", done.get())) : PyRef();
    if (!added) {
      PyRef exception = take_exception();
      call_is_true(future.get(), "cancel");
      call->complete(nullptr, exception.get());
      Py_RETURN_NONE;
    }
    if (bridge.cancellation_->cancelled()) {
      call_is_true(future.get(), "cancel");
    } else {
      bridge.pending_ = std::move(future);
    }
    Py_RETURN_NONE;
  }

  // Loop side, when the provider's future is done: its value or exception goes to the request.
  static PyObject* done(PyObject* capsule, PyObject* future) {
    ProviderCall* call = provider_call(capsule);
    if (!call) return nullptr;
    RequestBridge& bridge = *call->bridge;
    if (bridge.pending_.get() == future) bridge.pending_ = PyRef();
    if (call_is_true(future, "cancelled")) {
      call->complete(nullptr, Py_None);
      Py_RETURN_NONE;
    }
    PyRef exception = PyRef::steal(PyObject_CallMethod(future, "exception", nullptr));
    if (!exception) exception = take_exception();
    if (exception.get() != Py_None) {
      call->complete(nullptr, exception.get());
      Py_RETURN_NONE;
    }
    PyRef result = PyRef::steal(PyObject_CallMethod(future, "result", nullptr));
    if (!result) {
      PyRef raised = take_exception();
      call->complete(nullptr, raised.get());
    } else {
      call->complete(result.get(), nullptr);
    }
    Py_RETURN_NONE;
  }

  // Loop side, when the caller's future is done: a cancellation reaches the request, and the
  // provider awaitable it is waiting for is cancelled too.
  static PyObject* caller_done(PyObject* capsule, PyObject* future) {
    std::shared_ptr<RequestBridge>* request = request_of(capsule);
    if (!request) return nullptr;
    RequestBridge& bridge = **request;
    if (!call_is_true(future, "cancelled")) Py_RETURN_NONE;
    bridge.cancellation_->cancel();
    PyRef pending = std::move(bridge.pending_);
    if (pending) call_is_true(pending.get(), "cancel");
    Py_RETURN_NONE;
  }

  static inline PyMethodDef START_DEF = {"_quilbay_start", &start, METH_O, nullptr};
  static inline PyMethodDef DONE_DEF = {"_quilbay_done", &done, METH_O, nullptr};
  static inline PyMethodDef CALLER_DONE_DEF = {"_quilbay_cancel", &caller_done, METH_O, nullptr};
};

std::shared_ptr<RequestBridge> RequestBridge::start() {
  PyObject* running_loop = get_running_loop();
  PyObject* snapshot = copy_context();
  if (!running_loop || !snapshot) return nullptr;
  std::shared_ptr<RequestBridge> bridge(new RequestBridge());
  bridge->loop_ = PyRef::steal(PyObject_CallNoArgs(running_loop));
  if (!bridge->loop_) return nullptr;
  bridge->context_ = PyRef::steal(PyObject_CallNoArgs(snapshot));
  if (!bridge->context_) return nullptr;
  bridge->future_ = PyRef::steal(PyObject_CallMethod(bridge->loop_.get(), "create_future", nullptr));
  if (!bridge->future_) return nullptr;
  PyRef capsule = PyRef::steal(PyCapsule_New(new std::shared_ptr<RequestBridge>(bridge), REQUEST_CAPSULE, &destroy_request));
  if (!capsule) return nullptr;
  PyRef callback = PyRef::steal(PyCFunction_NewEx(&Private::CALLER_DONE_DEF, capsule.get(), nullptr));
  if (!callback) return nullptr;
  PyRef added = PyRef::steal(PyObject_CallMethod(bridge->future_.get(), "add_done_callback", "O", callback.get()));
  if (!added) return nullptr;
  return bridge;
}

RequestBridge::~RequestBridge() {
  PyRef* held[] = {&loop_, &context_, &future_, &pending_};
  GilSection gil;
  for (PyRef* ref : held) {
    if (gil)
      *ref = PyRef();
    else
      (void)ref->release();  // Python has shut down: the reference stays with the process
  }
}

PyObject* RequestBridge::future() const { return Py_NewRef(future_.get()); }

void RequestBridge::await_on_loop(PyRef awaitable, Outcome on_outcome) {
  auto* call = new ProviderCall{nullptr, std::move(on_outcome)};
  PyRef capsule = PyRef::steal(PyCapsule_New(call, PENDING_CAPSULE, &destroy_provider_call));
  if (!capsule) {
    PyRef exception = take_exception();
    call->complete(nullptr, exception.get());
    delete call;
    return;
  }
  // The capsule keeps the request's bridge alive while the loop holds the call.
  call->bridge = shared_from_this();
  PyRef start = PyRef::steal(PyCFunction_NewEx(&Private::START_DEF, capsule.get(), nullptr));
  if (!start || !call_soon_threadsafe(loop_.get(), context_.get(), start.get(), {awaitable.get()})) {
    PyRef exception = take_exception();
    call->complete(nullptr, exception.get());
  }
}

void RequestBridge::deliver_outcome(PyRef value, bool is_exception) {
  PyObject* settle = settle_function();
  if (!settle || !call_soon_threadsafe(loop_.get(), context_.get(), settle, {future_.get(), is_exception ? Py_True : Py_False, value.get()}))
    PyErr_Clear();  // a loop closed by now has nobody left to tell
}

}  // namespace quilbay::py
