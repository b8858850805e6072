// The usual visitor helper: one lambda per variant alternative.
#pragma once

namespace freenet_api::detail {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace freenet_api::detail
