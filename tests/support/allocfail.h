// allocfail.h - makes a chosen allocation fail. The handler and the host
// allocate with new (std::nothrow); allocfail.cpp replaces the two
// non-throwing operators (scalar and array) of every test program that uses
// FailNthAllocation, and they behave as the library's own except while one
// is armed on the calling thread.
#ifndef PXL_TEST_ALLOCFAIL_H
#define PXL_TEST_ALLOCFAIL_H

namespace pxltest {

// While it lives, the n-th non-throwing allocation made by this thread
// returns null (n = 0: none fails, they are only counted). Other threads are
// never affected. Not nestable.
class FailNthAllocation {
public:
    explicit FailNthAllocation(long n);
    ~FailNthAllocation();
    FailNthAllocation(const FailNthAllocation&) = delete;
    FailNthAllocation& operator=(const FailNthAllocation&) = delete;
    long calls() const;   // non-throwing allocations on this thread since arming
    bool failed() const;  // the n-th was reached and returned null
};

}  // namespace pxltest

#endif  // PXL_TEST_ALLOCFAIL_H
