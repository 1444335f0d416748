/*
 * Type erasure over a heap-allocated Impl held by a unique_ptr, so moving the wrapper moves only a
 * pointer.
 */
#pragma once
// A move-only callable wrapper: jobs own what they capture (one-shot senders, contexts), which
// std::function's copy requirement forbids.

#include <memory>
#include <type_traits>
#include <utility>

namespace gantrel {

template <class Sig>
class UniqueFunction;

template <class R, class... A>
class UniqueFunction<R(A...)> {
  struct Base {
    virtual ~Base() = default;
    virtual R call(A... a) = 0;
  };
  template <class F>
  struct Impl final : Base {
    F f;
    explicit Impl(F&& fn) : f(std::move(fn)) {}
    R call(A... a) override { return f(std::forward<A>(a)...); }
  };

 public:
  UniqueFunction() = default;
  // Excluding UniqueFunction itself leaves moves to the move constructor instead of wrapping a
  // wrapper. Invocability is checked on an lvalue because the stored f is called as one.
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, UniqueFunction> && std::is_invocable_r_v<R, std::decay_t<F>&, A...>)
  UniqueFunction(F&& f) : p_(std::make_unique<Impl<std::decay_t<F>>>(std::decay_t<F>(std::forward<F>(f)))) {}
  UniqueFunction(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(UniqueFunction&&) noexcept = default;

  explicit operator bool() const { return p_ != nullptr; }
  // Must not be called while empty, as after default construction or a move: p_ is then null.
  R operator()(A... a) { return p_->call(std::forward<A>(a)...); }

 private:
  std::unique_ptr<Base> p_;
};

}  // namespace gantrel
