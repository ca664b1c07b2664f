#pragma once

// Clang's thread-safety annotations: which lock (or queue) guards a field, which a function needs
// or takes. A clang build with -Wthread-safety checks them (`./dev test` runs one over the
// annotated libraries); with other compilers they expand to nothing.
//
//   platform::Mutex mutex_;
//   int count_ FERNE_GUARDED_BY(mutex_);
//   void bump() FERNE_REQUIRES(mutex_);

#if defined(__clang__)
#define FERNE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define FERNE_THREAD_ANNOTATION(x)
#endif

/// A type that is a lock (or an executor that confines state the way a lock does).
#define FERNE_CAPABILITY(name) FERNE_THREAD_ANNOTATION(capability(name))
/// A type whose objects hold a capability for their lifetime (a scoped lock).
#define FERNE_SCOPED_CAPABILITY FERNE_THREAD_ANNOTATION(scoped_lockable)
/// A field read or written only while holding the capability.
#define FERNE_GUARDED_BY(x) FERNE_THREAD_ANNOTATION(guarded_by(x))
/// A pointer whose pointee is read or written only while holding the capability.
#define FERNE_PT_GUARDED_BY(x) FERNE_THREAD_ANNOTATION(pt_guarded_by(x))
/// A function its callers call while holding the capabilities.
#define FERNE_REQUIRES(...) FERNE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
/// A function its callers call while not holding the capabilities (it takes them).
#define FERNE_EXCLUDES(...) FERNE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
/// A function that takes the capabilities and returns holding them.
#define FERNE_ACQUIRE(...) FERNE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
/// A function that gives the capabilities back.
#define FERNE_RELEASE(...) FERNE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
/// A function that returns only when the capability is held (a check that stops otherwise).
#define FERNE_ASSERT_CAPABILITY(x) FERNE_THREAD_ANNOTATION(assert_capability(x))
/// A function that returns the capability named.
#define FERNE_RETURN_CAPABILITY(x) FERNE_THREAD_ANNOTATION(lock_returned(x))
/// A function the analysis leaves out; say why beside it.
#define FERNE_NO_THREAD_SAFETY_ANALYSIS FERNE_THREAD_ANNOTATION(no_thread_safety_analysis)
