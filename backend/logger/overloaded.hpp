#pragma once

namespace zovra::log {

// Builds one visitor for std::visit from a set of lambdas.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace zovra::log
