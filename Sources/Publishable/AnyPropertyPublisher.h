#pragma once

namespace vtr {

/// The base of every property publisher: the publishers of one object's observable properties,
/// made and owned by that object. `object` is the owner; the publisher never keeps it alive and is
/// destroyed with it.
template <typename Object>
class AnyPropertyPublisher {
public:
    explicit AnyPropertyPublisher(Object& object) : object(object) {}
    virtual ~AnyPropertyPublisher() = default;

    AnyPropertyPublisher(const AnyPropertyPublisher&) = delete;
    AnyPropertyPublisher& operator=(const AnyPropertyPublisher&) = delete;

    Object& object;
};

} // namespace vtr
