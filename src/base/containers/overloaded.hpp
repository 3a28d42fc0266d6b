#pragma once
// One callable made of several lambdas, for std::visit over a variant with a case per alternative.

template <class... fns_t>
struct overloaded_t : fns_t... {
  using fns_t::operator()...;
};
template <class... fns_t>
overloaded_t(fns_t...) -> overloaded_t<fns_t...>;
