#include "proxy_obj.h"

#include <new>
#include <utility>

#include "api/result_codes.h"

proxy_ref_t::proxy_ref_t(proxy_ref_t&& o) noexcept
    : obj_(std::exchange(o.obj_, nullptr)),
      table_(std::exchange(o.table_, nullptr)),
      call_of_(std::exchange(o.call_of_, nullptr)) {}

proxy_ref_t& proxy_ref_t::operator=(proxy_ref_t&& o) noexcept {
    if (this != &o) {
        reset();
        obj_ = std::exchange(o.obj_, nullptr);
        table_ = std::exchange(o.table_, nullptr);
        call_of_ = std::exchange(o.call_of_, nullptr);
    }
    return *this;
}

void proxy_ref_t::reset() noexcept {
    void* obj = std::exchange(obj_, nullptr);
    const bio_object_table_t* table = std::exchange(table_, nullptr);
    proxy_obj_t* call_of = std::exchange(call_of_, nullptr);
    if (obj && table && table->release) table->release(obj);
    if (call_of) call_of->end_call();
}

// Every box alive, so that boxes handed out (and never freed by design) stay reachable.
struct proxy_obj_list_t {
    std::mutex lock;
    proxy_obj_t* head = nullptr;

    static proxy_obj_list_t& get() {
        static auto* list = new proxy_obj_list_t();  // kept for the life of the process
        return *list;
    }
    void add(proxy_obj_t* box) {
        std::lock_guard guard(lock);
        box->next_ = head;
        if (head) head->prev_ = box;
        head = box;
    }
    void remove(proxy_obj_t* box) {
        std::lock_guard guard(lock);
        if (box->prev_)
            box->prev_->next_ = box->next_;
        else
            head = box->next_;
        if (box->next_) box->next_->prev_ = box->prev_;
        box->prev_ = box->next_ = nullptr;
    }
};

proxy_obj_t::proxy_obj_t(void* obj, const bio_object_table_t* table) noexcept
    : obj_(obj), table_(table) {
    type_counter_t<proxy_obj_t>::count_up();
}

proxy_obj_t::~proxy_obj_t() {
    type_counter_t<proxy_obj_t>::count_down();
}

proxy_obj_t* proxy_obj_t::create(void* obj, const bio_object_table_t* table) noexcept {
    auto* box = new (std::nothrow) proxy_obj_t(obj, table);
    if (box) proxy_obj_list_t::get().add(box);
    return box;
}

void proxy_obj_t::destroy(proxy_obj_t* box) noexcept {
    if (!box) return;
    box->take_ref(proxy_close::at_once).reset();
    proxy_obj_list_t::get().remove(box);
    delete box;
}

proxy_ref_t proxy_obj_t::borrow_ref() noexcept {
    std::lock_guard guard(lock_);
    if (!obj_) return {};
    if (table_ && table_->retain) table_->retain(obj_);
    ++calls_;
    return proxy_ref_t(obj_, table_, this);
}

void proxy_obj_t::end_call() noexcept {
    std::lock_guard guard(lock_);
    if (--calls_ == 0) calls_done_.notify_all();
}

proxy_ref_t proxy_obj_t::take_ref(proxy_close when) noexcept {
    std::unique_lock guard(lock_);
    proxy_ref_t ref(std::exchange(obj_, nullptr), table_, nullptr);
    if (ref && when == proxy_close::after_calls) {
        calls_done_.wait(guard, [this] { return calls_ == 0; });
    }
    return ref;
}

bool proxy_obj_t::empty() const noexcept {
    std::lock_guard guard(lock_);
    return obj_ == nullptr;
}

int32_t proxy_obj_t::borrow(void* handle, proxy_ref_t& out) noexcept {
    out.reset();
    if (!handle) return api_err_invalid_argument;
    out = static_cast<proxy_obj_t*>(handle)->borrow_ref();
    return out ? api_ok : api_err_empty_box;
}

int32_t proxy_obj_t::take(void* handle, proxy_ref_t& out, proxy_close when) noexcept {
    out.reset();
    if (!handle) return api_err_invalid_argument;
    out = static_cast<proxy_obj_t*>(handle)->take_ref(when);
    return out ? api_ok : api_err_empty_box;
}

bool proxy_obj_t::put_back(void* handle, proxy_ref_t& ref) noexcept {
    auto* box = static_cast<proxy_obj_t*>(handle);
    if (!box || !ref || ref.call_of_) return false;
    std::lock_guard guard(box->lock_);
    if (box->obj_) return false;
    box->obj_ = std::exchange(ref.obj_, nullptr);
    box->table_ = std::exchange(ref.table_, nullptr);
    return true;
}
