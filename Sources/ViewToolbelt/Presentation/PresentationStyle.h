/*
 * Turns an optional item and a style into a platform presentation, and tells the owner once when
 * it ends. Each evaluation takes a generation from the core kept in view state, binds it into a
 * hook and hands that hook to the style's branch; item changes then go to the core, which starts
 * or cancels the fallback timer. Closing from inside runs the other way: the dismiss action asks
 * the owner, and the report follows once the item is cleared. The queue types are plain data that
 * an owner reads, edits and writes back.
 */
#pragma once

#include "CoreToolbelt/EmptyValue.h"
#include "ViewToolbelt/Effects/ChangeEffects.h"
#include "ViewToolbelt/Environment/EnvironmentActionReferences.h"
#include "ViewToolbelt/Geometry/GeometryReading.h"
#include "ViewToolbelt/Presentation/PresentationStyleCore.h"
#include "ViewToolbelt/Presentation/SelfSizingSheet.h"
#include "ViewToolbelt/TypeErasers/TypeErasers.h"
#include "ViewToolbelt/Windows/IndependentModalWindow.h"
#include "ViewToolbelt/Windows/ModalWindow.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Foundation/Any.h"
#include "Platform/Foundation/Hasher.h"
#include "Platform/UI/Declarative/Declarative.h"

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace vtr {

namespace declarative = platform::ui::declarative;

/// Names one presentable view of a screen: equatable and hashable.
template <typename V>
concept PresentationViewCaseType = std::equality_comparable<V> && requires(const V& v) {
    // The concept checks only that this call compiles. Equal views must also hash alike, because
    // PresentationQueue keeps views in an unordered set.
    platform::hashValue(v);
};

/// What an owner of presentations keeps: the views waiting, what is on screen, the views marked for
/// a manual on-dismiss step, and observers that never take part in equality. It has no operations;
/// the owner drives its cycle (`idle`, `presentedView`, `dismissingView`, ...).
template <PresentationViewCaseType V>
struct PresentationQueue {
    struct PresentedView {
        V view;
        friend bool operator==(const PresentedView&, const PresentedView&) = default;
    };
    struct DismissingView {
        V view;
        std::optional<V> nextPresentation;
        friend bool operator==(const DismissingView&, const DismissingView&) = default;
    };
    struct Idle {
        friend bool operator==(Idle, Idle) = default;
    };
    using State = std::variant<PresentedView, DismissingView, Idle>;
    using Callback = std::function<void(const V&)>;

    /// In insertion order, each view at most once.
    std::vector<V> enqueuedViews;
    // The explicit start value matters: a variant otherwise begins as its first alternative,
    // PresentedView, which would need a V that can be made from nothing.
    State state = Idle{};
    std::unordered_set<V, platform::Hash> viewsRequiringManualOnDismiss;
    // The wrapper is what lets the defaulted comparison below exist, since two std::function
    // values cannot be compared with each other.
    IgnoredEquatable<Callback> didEnqueue;
    IgnoredEquatable<Callback> didPresent;
    IgnoredEquatable<Callback> didDismiss;

    /// A queue is its own owner: reading yields a copy, writing replaces the whole queue.
    PresentationQueue presentationQueue() const { return *this; }
    // To change one field, take a copy of the queue, edit it and write it back whole; a write made
    // from an older copy overwrites what changed in between.
    void setPresentationQueue(PresentationQueue queue) { *this = std::move(queue); }

    // Order counts for the waiting views but not for the marked ones: waiting lists [a, b] and [b,
    // a] differ, while sets with the same members are equal however they were filled.
    friend bool operator==(const PresentationQueue&, const PresentationQueue&) = default;
};

/// The owner of a queue.
template <typename Owner>
concept PresentationQueueProtocol = requires(Owner& owner) {
    typename Owner::ViewCaseType;
    { owner.presentationQueue() } -> std::convertible_to<PresentationQueue<typename Owner::ViewCaseType>>;
    // An owner must accept the same kind of queue it hands out, so that read, edit and write back
    // works on it.
    owner.setPresentationQueue(owner.presentationQueue());
};

/// A presented view case paired with the data shown in it; its identity is the item's.
template <PresentationViewCaseType V, typename Item>
struct PresentationItem {
    V view;
    Item item;

    // The view case plays no part in identity. If the view changes from a to b while the item
    // keeps id 7, the core stays in the same generation and only records b as the view to report.
    auto id() const { return item.id(); }
    // Equality is stricter than identity: an edited item with an unchanged id still counts as a
    // change for the onChange watchers, but not as a new presentation.
    friend bool operator==(const PresentationItem&, const PresentationItem&) = default;
};

/// The item of a presentation that has none: all values are equal.
struct NoPresentationItem {
    // Each value is its own identity and all are equal, so setting such an item again without
    // clearing it first continues the same presentation.
    NoPresentationItem id() const { return {}; }
    // Equal values must hash alike, and here all are equal, so a constant is the only correct
    // result.
    std::size_t hashValue() const { return 0; }
    friend bool operator==(NoPresentationItem, NoPresentationItem) { return true; }
};

/// The view case of a presentation that has none: all values are equal.
struct NoPresentationViewCaseType {
    // Constant because all values are equal; a set of these therefore holds one at most.
    std::size_t hashValue() const { return 0; }
    friend bool operator==(NoPresentationViewCaseType, NoPresentationViewCaseType) { return true; }
};

/// A presentation the caller supplies. Items travel erased: the binding and the content builder
/// carry the modifier's `PresentationItem`; `onDismiss` is the modifier's on-dismiss hook.
class CustomPresentationImplementation {
public:
    virtual ~CustomPresentationImplementation() = default;
    // Reached only for two distinct, non-null implementations. The argument may be of another
    // derived class, so an override has to check its type before reading its members.
    virtual bool isEqual(const CustomPresentationImplementation& other) const = 0;
    // The returned modifier should call `onDismiss` when its presentation has ended; if it does
    // not, the report comes from the fallback after the item is cleared. Writing none, or a value
    // that does not hold the modifier's item type, through `item` clears the caller's item.
    virtual AnyViewModifier
    makeModifier(declarative::Binding<std::optional<platform::Any>> item, std::function<void()> onDismiss,
                 std::function<declarative::AnyView(const platform::Any&)> content) const = 0;
};

/// How a view is presented.
struct PresentationStyle {
    struct Sheet {
        // None sets no frame bounds on the content.
        std::optional<SizeConstraints> size;
        friend bool operator==(const Sheet&, const Sheet&) = default;
    };
    struct Popover {
        declarative::PopoverAttachmentAnchor attachmentAnchor;
        std::optional<platform::ui::Edge> arrowEdge;
        friend bool operator==(const Popover&, const Popover&) = default;
    };
    struct ModalWindow {
        ModalWindowPresentationOptions options;
        std::optional<SizeConstraints> size;
        friend bool operator==(const ModalWindow&, const ModalWindow&) = default;
    };
    struct IndependentModalWindow {
        IndependentModalWindowPresentationOptions options;
        std::optional<SizeConstraints> size;
        friend bool operator==(const IndependentModalWindow& a, const IndependentModalWindow& b) {
            return a.options == b.options && a.size == b.size;
        }
    };
    struct Custom {
        // Shared by all copies of the style and immutable through them. Null is allowed: it
        // presents nothing and leaves the modified view as it is.
        std::shared_ptr<const CustomPresentationImplementation> implementation;
        friend bool operator==(const Custom& a, const Custom& b) {
            // The pointer test comes first, so two null implementations are equal and one
            // implementation equals itself without a call. One null and one non-null compare
            // unequal, because the second part needs both.
            return a.implementation == b.implementation ||
                   (a.implementation && b.implementation && a.implementation->isEqual(*b.implementation));
        }
    };
    /// Not available on this platform: presents nothing.
    struct FullScreenCover {
        friend bool operator==(FullScreenCover, FullScreenCover) = default;
    };

    // A default-made style is a Sheet without size, the first alternative. A new alternative also
    // needs a branch in `presentation` below; without one it lands in the last branch and presents
    // nothing.
    std::variant<Sheet, Popover, ModalWindow, IndependentModalWindow, Custom, FullScreenCover> value;

    friend bool operator==(const PresentationStyle&, const PresentationStyle&) = default;
};

namespace detail {
/// The diagnostic of a full-screen cover asked to present.
void reportFullScreenCoverUnavailable();
} // namespace detail

/// Presents the item with `style` and reports each presentation's end once through `onDismiss`:
/// from the platform's hook, the popover watch, or 3 seconds after the item was cleared, whichever
/// comes first. The presented view's dismiss action asks the owner through `dismiss`; the modifier
/// never clears the item itself.
template <PresentationViewCaseType V, typename Item>
struct PresentationStyleViewModifier {
    using PItem = PresentationItem<V, Item>;

    // The free function `presentation` fills these fields by position, so their order is part of
    // the contract. `dismiss` and `onDismiss` have the same type, and swapping them would still
    // compile.
    PresentationStyle style;
    // A request to close, made from inside the presented content. May be empty, in which case the
    // dismiss action does nothing.
    std::function<void(const V&)> dismiss;
    // A report that the presentation is over, made through the core and not directly by the
    // content.
    std::function<void(const V&)> onDismiss;
    std::function<void(const std::optional<PItem>&)> onItemChange;
    declarative::Binding<std::optional<PItem>> item;
    std::function<declarative::AnyView(const Item&)> content;

    declarative::AnyView body(declarative::AnyView modified) const {
        // The closure holds copies of the modifier and the view because it runs later, when the
        // modifier, often a temporary, is already gone.
        return declarative::ViewBody("PresentationStyleViewModifier",
                                     [self = *this, modified](declarative::ViewContext& context) {
                                         return self.evaluate(context, modified);
                                     });
    }

private:
    using Core = PresentationStyleCore<V>;

    declarative::AnyView evaluate(declarative::ViewContext& context,
                                  const declarative::AnyView& modified) const {
        // The core lives in view state because the generation, the recorded view and the running
        // fallback have to outlast an evaluation. A fresh core each time would restart at
        // generation 0 and could no longer tell an old hook from a current one.
        const auto core =
            *context.state(std::make_shared<Core>(detail::applicationClock(), platform::MainQueue::shared()));
        // Refreshed on every evaluation. Hooks carry only a generation, so even one made earlier
        // calls the newest closure.
        core->onDismiss = onDismiss;
        // Read once, so that the generation and the change watcher below work from the same item.
        const auto current = item.get();
        // Weak, so that a hook the platform still holds does not keep the core alive; the core's
        // destructor cancels the pending fallback.
        std::weak_ptr<Core> weak = core;
        // The hook is made before `itemChanged` has run, so the generation is predicted. With the
        // core at 4 and nothing presented, an item of id 7 gives 5, and `itemChanged` then raises
        // the core to 5. Later evaluations with id 7, or with the item cleared, still give 5, so
        // their hooks match too.
        const auto generation =
            core->generationFor(current ? std::optional(platform::Any(current->id())) : std::nullopt);
        // May run more than once: the first accepted call empties the recorded view, and later
        // ones find nothing to report.
        std::function<void()> hook = [weak, generation] {
            if (auto c = weak.lock()) {
                c->callOnDismissIfNeeded(generation);
            }
        };
        const bool isFullScreenCover =
            std::holds_alternative<PresentationStyle::FullScreenCover>(style.value);
        auto onItemChange = this->onItemChange;
        return presentation(modified, hook)
            .template onChange<std::optional<PItem>>(
                current,
                [core, onItemChange, isFullScreenCover](const std::optional<PItem>& old,
                                                        const std::optional<PItem>& now) {
                    // The owner hears of the change before the core does, so on a clear its
                    // callback has run before the fallback starts.
                    if (onItemChange) {
                        onItemChange(now);
                    }
                    // Clearing the item logs nothing; each change to a non-empty item does.
                    if (now && isFullScreenCover) {
                        detail::reportFullScreenCoverUnavailable();
                    }
                    // An item of a new identity starts a generation, while going from an item to
                    // none starts the 3 second wait. For a full-screen cover, or a custom style
                    // without implementation, no branch receives the hook, so that wait is the
                    // sole source of the report.
                    core->itemChanged(old.has_value(),
                                      now ? std::optional(std::pair(now->view, platform::Any(now->id())))
                                          : std::nullopt);
                },
                true);
    }

    /// The content built for `p`, with the focus effect off and a dismiss action that asks the owner.
    declarative::AnyView presentedContent(const PItem& p) const {
        auto dismissOwner = dismiss;
        V view = p.view;
        // The view is captured when the content is built, so a late dismiss names the view it came
        // from and not whatever the item holds by then.
        return customDismissAction(content(p.item).trait("focusEffectDisabled", true), [dismissOwner, view] {
            if (dismissOwner) {
                dismissOwner(view);
            }
        });
    }

    declarative::AnyView presentation(const declarative::AnyView& modified,
                                      const std::function<void()>& hook) const {
        // The content builders below run after this call returns, so they capture this copy
        // instead of `this`. The visiting lambda can capture by reference because std::visit runs
        // it at once.
        auto self = *this;
        return std::visit(
            [&](const auto& s) -> declarative::AnyView {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, PresentationStyle::Sheet>) {
                    // The platform gets the binding itself and may clear the item through it; the
                    // change watcher in `evaluate` sees that like a clear made by the owner.
                    return declarative::sheet<PItem>(modified, item, hook,
                                                     [self, size = s.size](const PItem& p) {
                                                         return frame(self.presentedContent(p), size);
                                                     });
                } else if constexpr (std::is_same_v<S, PresentationStyle::Popover>) {
                    // This call takes no dismiss hook, so the end of a popover is noticed by
                    // watching its item.
                    return declarative::popover<PItem>(
                               modified, item, s.attachmentAnchor, s.arrowEdge,
                               [self](const PItem& p) { return self.presentedContent(p); })
                        .template onChange<std::optional<PItem>>(
                            item.get(),
                            [hook](const std::optional<PItem>& old, const std::optional<PItem>& now) {
                                // Only a clear counts as an end. Replacing one item with another
                                // goes from non-empty to non-empty and reports nothing here.
                                if (old && !now) {
                                    // The order of this watcher and the one in `evaluate` does not
                                    // matter. If the hook runs first, the fallback started
                                    // afterwards finds the report made and stays silent; if the
                                    // fallback starts first, the hook cancels it.
                                    hook();
                                }
                            },
                            false);
                } else if constexpr (std::is_same_v<S, PresentationStyle::ModalWindow>) {
                    // Both window styles pass the hook on as the sheet does, and apply the size to
                    // the content rather than to the window options.
                    return modalWindow<PItem>(modified, item, s.options, hook,
                                              [self, size = s.size](const PItem& p) {
                                                  return frame(self.presentedContent(p), size);
                                              });
                } else if constexpr (std::is_same_v<S, PresentationStyle::IndependentModalWindow>) {
                    return independentModalWindow<PItem>(modified, item, s.options, hook,
                                                         [self, size = s.size](const PItem& p) {
                                                             return frame(self.presentedContent(p), size);
                                                         });
                } else if constexpr (std::is_same_v<S, PresentationStyle::Custom>) {
                    if (!s.implementation) {
                        return modified;
                    }
                    // Copied so that both closures of the erased binding own it; the
                    // implementation may keep them beyond this call.
                    auto typed = item;
                    declarative::Binding<std::optional<platform::Any>> erased(
                        [typed]() -> std::optional<platform::Any> {
                            auto value = typed.get();
                            // An empty item has to become none, not an Any that wraps an empty
                            // optional, which an implementation would take for something to
                            // present.
                            return value ? std::optional(platform::Any(*value)) : std::nullopt;
                        },
                        [typed](std::optional<platform::Any> value) {
                            // A null pointer covers both none and a value of another type, so
                            // either one clears the item.
                            const PItem* p = value ? value->template get<PItem>() : nullptr;
                            typed.set(p ? std::optional(*p) : std::nullopt);
                        });
                    return s.implementation
                        ->makeModifier(erased, hook,
                                       [self](const platform::Any& value) {
                                           const PItem* p = value.template get<PItem>();
                                           // A value of a foreign type shows an empty view instead
                                           // of reading a null pointer.
                                           return p ? self.presentedContent(*p) : declarative::AnyView();
                                       })
                        .body(modified);
                } else {
                    // The full-screen cover ends here: the view stays as it was, and the
                    // diagnostic comes from the watcher in `evaluate`.
                    return modified;
                }
            },
            style.value);
    }
};

/// Applies `PresentationStyleViewModifier` to `view`.
template <PresentationViewCaseType V, typename Item>
declarative::AnyView
presentation(const declarative::AnyView& view, PresentationStyle style,
             declarative::Binding<std::optional<PresentationItem<V, Item>>> item,
             std::function<void(const V&)> dismiss, std::function<void(const V&)> onDismiss,
             std::function<declarative::AnyView(const Item&)> content,
             std::function<void(const std::optional<PresentationItem<V, Item>>&)> onItemChange = nullptr) {
    // The temporary modifier may die at the end of this statement, since `body` copies it into the
    // view it returns.
    return PresentationStyleViewModifier<V, Item>{std::move(style),     std::move(dismiss),
                                                  std::move(onDismiss), std::move(onItemChange),
                                                  std::move(item),      std::move(content)}
        .body(view);
}

} // namespace vtr
