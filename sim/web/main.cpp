// The simulated web service as a program, for the main job: serves until stopped (SIGINT or
// SIGTERM). Arguments: --port N, --cert FILE --key FILE (HTTPS; plain HTTP without them),
// --model FILE (JSON), or --company DEVICES [--stores N] [--seed S] for a generated company of
// that many devices; --inspection 1 adds the inspection side (templates, tasks, reports).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "sim/company_generator.h"
#include "sim/inspection_model.h"
#include "sim/program.h"
#include "sim/web_service.h"

int main(int argc, char** argv) {
    kx::sim::web_config_t cfg;
    std::optional<kx::sim::company_spec_t> company;
    bool inspection = false;
    auto spec = [&]() -> kx::sim::company_spec_t& {
        if (!company) company.emplace();
        return *company;
    };
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--port")
            cfg.port = uint16_t(std::atoi(value.c_str()));
        else if (key == "--cert")
            cfg.cert_file = value;
        else if (key == "--key")
            cfg.key_file = value;
        else if (key == "--model")
            cfg.model_file = value;
        else if (key == "--company")
            spec().devices = size_t(std::strtoull(value.c_str(), nullptr, 10));
        else if (key == "--stores")
            spec().stores = size_t(std::strtoull(value.c_str(), nullptr, 10));
        else if (key == "--inspection")
            inspection = value == "1";
        else if (key == "--seed")
            spec().seed = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
        else {
            std::fprintf(stderr, "unknown argument %s\n", key.c_str());
            return 2;
        }
    }
    kx::sim::stop_signals_t signals;
    try {
        if (company) cfg.model = kx::sim::generate_company(*company);
        if (inspection) {
            kx::sim::web_model_t model = cfg.model ? std::move(*cfg.model)
                                         : cfg.model_file.empty()
                                             ? kx::sim::default_web_model()
                                             : kx::sim::load_web_model(cfg.model_file);
            kx::sim::add_inspection_model(model);
            cfg.model = std::move(model);
        }
        kx::sim::web_service_t web(cfg);
        std::printf("%s\n", web.base_address().c_str());
        std::fflush(stdout);
        signals.wait();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kx_web_sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
