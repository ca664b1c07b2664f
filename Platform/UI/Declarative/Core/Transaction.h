#pragma once

#include <optional>
#include <string>
#include <utility>

namespace platform::ui::declarative {

/// An animation as the tree records it: a curve's name and its duration. Nothing is interpolated;
/// a change made under an animation is applied at once and the animation is recorded on the nodes
/// that the change evaluated.
struct Animation {
    std::string curve;
    double duration = 0.35;
    /// A spring's response, damping fraction and blend duration; 0 for other curves.
    double response = 0;
    double dampingFraction = 0;
    double blendDuration = 0;

    static Animation easeInOut(double duration = 0.35) { return {"easeInOut", duration}; }
    static Animation linear(double duration = 0.35) { return {"linear", duration}; }
    static Animation spring(double duration = 0.5) { return {"spring", duration}; }
    static Animation spring(double response, double dampingFraction, double blendDuration) {
        return {"spring", response, response, dampingFraction, blendDuration};
    }
    static Animation interactiveSpring(double response, double dampingFraction, double blendDuration) {
        return {"interactiveSpring", response, response, dampingFraction, blendDuration};
    }
    friend bool operator==(const Animation&, const Animation&) = default;
};

/// The context of one change: its animation, and whether animations are off for it.
struct Transaction {
    std::optional<Animation> animation;
    bool disablesAnimations = false;

    friend bool operator==(const Transaction&, const Transaction&) = default;
};

/// The transaction that writes made now belong to (main thread only).
Transaction& currentTransaction();

/// Runs `body` with `transaction` as the current transaction; the writes it makes carry it.
template <typename F>
decltype(auto) withTransaction(Transaction transaction, F&& body) {
    struct Restore {
        Transaction saved;
        ~Restore() { currentTransaction() = std::move(saved); }
    } restore{std::exchange(currentTransaction(), std::move(transaction))};
    return std::forward<F>(body)();
}

template <typename F>
decltype(auto) withAnimation(std::optional<Animation> animation, F&& body) {
    return withTransaction(Transaction{std::move(animation), false}, std::forward<F>(body));
}

} // namespace platform::ui::declarative
