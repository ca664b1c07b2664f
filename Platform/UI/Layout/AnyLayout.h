#pragma once

#include "Platform/UI/Layout/Layout.h"

#include <memory>
#include <typeindex>
#include <utility>

namespace platform::ui {

/// A layout whose type is chosen at run time. Its cache holds the wrapped layout's cache; a cache
/// made by a layout of another type is made again, so switching the type of an `AnyLayout` keeps
/// the children (and their state) and only rebuilds the cache.
class AnyLayout {
public:
    /// What an `AnyLayout` keeps between passes for its wrapped layout.
    struct Cache {
        std::type_index type = typeid(void);
        std::shared_ptr<void> storage;
    };

    template <Layout L>
    requires(!std::is_same_v<L, AnyLayout>) explicit AnyLayout(L layout)
        : box_(std::make_shared<Model<L>>(std::move(layout))) {}

    std::type_index type() const { return box_->type(); }

    Size sizeThatFits(ProposedViewSize proposal, const LayoutSubviews& subviews, Cache& cache) const {
        box_->prepare(cache, subviews);
        return box_->sizeThatFits(proposal, subviews, cache);
    }
    void placeSubviews(Rect bounds, ProposedViewSize proposal, const LayoutSubviews& subviews,
                       Cache& cache) const {
        box_->prepare(cache, subviews);
        box_->placeSubviews(bounds, proposal, subviews, cache);
    }
    ViewSpacing preferredSpacing(const LayoutSubviews& subviews, Cache& cache) const {
        box_->prepare(cache, subviews);
        return box_->spacing(subviews, cache);
    }
    /// The wrapped cache is updated, or made when it was made for another type.
    void updateCache(Cache& cache, const LayoutSubviews& subviews) const { box_->update(cache, subviews); }

    /// Equal when the wrapped layouts have one type and compare equal (layouts without `==` never do).
    friend bool operator==(const AnyLayout& a, const AnyLayout& b) {
        return a.box_ == b.box_ || (a.type() == b.type() && a.box_->equals(*b.box_));
    }

private:
    struct Box {
        virtual ~Box() = default;
        virtual std::type_index type() const = 0;
        virtual void prepare(Cache& cache, const LayoutSubviews& subviews) const = 0;
        virtual void update(Cache& cache, const LayoutSubviews& subviews) const = 0;
        virtual Size sizeThatFits(ProposedViewSize, const LayoutSubviews&, Cache&) const = 0;
        virtual void placeSubviews(Rect, ProposedViewSize, const LayoutSubviews&, Cache&) const = 0;
        virtual ViewSpacing spacing(const LayoutSubviews&, Cache&) const = 0;
        virtual bool equals(const Box& other) const = 0;
    };

    template <typename L>
    struct Model final : Box {
        explicit Model(L layout) : layout(std::move(layout)) {}
        L layout;

        typename L::Cache& typed(Cache& cache) const {
            return *static_cast<typename L::Cache*>(cache.storage.get());
        }
        std::type_index type() const override { return typeid(L); }
        void prepare(Cache& cache, const LayoutSubviews& subviews) const override {
            if (cache.type != typeid(L) || !cache.storage) {
                cache.type = typeid(L);
                cache.storage = std::make_shared<typename L::Cache>(makeLayoutCache(layout, subviews));
            }
        }
        void update(Cache& cache, const LayoutSubviews& subviews) const override {
            if (cache.type != typeid(L) || !cache.storage) {
                prepare(cache, subviews);
            } else {
                updateLayoutCache(layout, typed(cache), subviews);
            }
        }
        Size sizeThatFits(ProposedViewSize p, const LayoutSubviews& s, Cache& c) const override {
            return layout.sizeThatFits(p, s, typed(c));
        }
        void placeSubviews(Rect b, ProposedViewSize p, const LayoutSubviews& s, Cache& c) const override {
            layout.placeSubviews(b, p, s, typed(c));
        }
        ViewSpacing spacing(const LayoutSubviews& s, Cache& c) const override {
            return layoutSpacing(layout, s, typed(c));
        }
        bool equals(const Box& other) const override {
            if constexpr (requires(const L& a) { a == a; }) {
                return layout == static_cast<const Model&>(other).layout;
            } else {
                return false;
            }
        }
    };

    std::shared_ptr<const Box> box_;
};

} // namespace platform::ui
