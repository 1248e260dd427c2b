// The pool of element nodes behind makeElement and ElementDelete.
//
// A dropped element goes onto a free list whole, its subtree still hanging
// from it; only when it is taken again do its children go onto the list in
// turn and its own members get cleared. So dropping a tree (a batch of a
// streamed body, or the whole document at exit) costs one step per element
// dropped, not a walk and a free per node, and a reused node keeps the
// capacity of its strings and vectors. Nodes are not given back to the heap:
// the pool holds at most as many as were ever alive at once.
#include <new>

#include "model.h"

namespace scx {
namespace {

// Under the address sanitizer nodes go back to the heap, so that a use of a
// dropped element is still caught there rather than reading a reused one.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kReuse = false;
#else
constexpr bool kReuse = true;
#endif

// The most a reused node keeps of its text's or its children's buffer.
constexpr size_t kKeptBytes = 4096;

std::vector<Element*>& freeList() {
    // Never destroyed: at exit the nodes on it go with the process, not one by one.
    // Per thread, so that the pool needs no lock (the tool itself reads on one).
    thread_local std::vector<Element*>* list = new std::vector<Element*>;
    return *list;
}

}  // namespace

void ElementDelete::operator()(Element* e) const noexcept {
    if (!kReuse) {
        delete e;
        return;
    }
    try {
        freeList().push_back(e);
    } catch (const std::bad_alloc&) {
        delete e;  // past the memory cap: free it as before, which the cap welcomes
    }
}

ElementPtr makeElement(std::string_view type) {
    std::vector<Element*>& list = freeList();
    if (list.empty()) return ElementPtr(new Element(std::string(type)));
    ElementPtr e(list.back());
    list.pop_back();
    // Taken over one by one, so that a push that fails (the memory cap) leaves
    // every child owned by the list or still by its parent.
    for (ElementPtr& c : e->children) {
        if (!c) continue;
        list.push_back(c.get());
        (void)c.release();
    }
    e->children.clear();
    // Every member of Element, as a new one has it. A big buffer is given back
    // rather than kept: a node that once held a long text or many children is
    // mostly reused as a small one.
    e->type.assign(type);
    e->attrs.clear();
    e->text.clear();
    if (e->text.capacity() > kKeptBytes) std::string().swap(e->text);
    if (e->children.capacity() * sizeof(ElementPtr) > kKeptBytes) std::vector<ElementPtr>().swap(e->children);
    e->parent = nullptr;
    e->ordinal = 0;
    e->key.clear();
    e->cells.reset();
    e->sheetText.reset();
    e->cellsMaterialised = false;
    return e;
}

}  // namespace scx
