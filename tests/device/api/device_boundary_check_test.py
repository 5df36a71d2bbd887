#!/usr/bin/env python3
"""scripts/check-device-boundary on small planted trees: each reach past the call interface fails
the check with the file and line named; what the app may use passes."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "..", "scripts", "check-device-boundary")

# A device side in miniature: the call interface's public folder, internal folders, libraries.
DEVICE = {
    "device/api/include/api/sdk.h": "#pragma once\n",
    "device/api/include/api/picture_records.h": "#pragma once\n",
    "device/api/src/proxy_obj.h": "#pragma once\n",
    "device/api/CMakeLists.txt": "add_library(kx_api_headers INTERFACE)\nkx_library(kx_api)\n",
    "device/media/include/media/yuv.h": "#pragma once\n",
    "device/media/CMakeLists.txt": "kx_library(kx_media DEPS kx_runtime)\n",
    "device/runtime/include/runtime/log.h": "#pragma once\n",
    "device/runtime/CMakeLists.txt": "kx_library(kx_runtime)\n",
    "device/connect/pj/include/pj/types.h": "#pragma once\n",
    "device/connect/pj/CMakeLists.txt": "kx_library(kx_pj)\n",
    "platform/include/platform/screen.h": "#pragma once\n",
    "app/core/include/core/session.h": "#pragma once\n",
    "app/core/CMakeLists.txt": "kx_library(kx_app_core DEPS kx_platform PRIVATE_DEPS kx_api)\n",
}

# (name, planted file, its text): each must fail the check.
BAD = [
    ("media_header_in_app", "app/core/src/player.cpp", '#include "media/yuv.h"\n'),
    ("runtime_header_in_platform", "platform/src/log.cpp", "#include <runtime/log.h>\n"),
    ("nested_device_library_header", "app/core/src/nat.cpp", '#include "pj/types.h"\n'),
    ("path_through_device_folder", "app/core/src/box.cpp",
     '#include "../../../device/api/src/proxy_obj.h"\n'),
    ("api_name_outside_the_public_folder", "app/core/src/guard.cpp",
     '#include "api/stream_helpers.h"\n'),
    ("spaced_include_directive", "app/core/include/core/view.h", '  #  include "media/yuv.h"\n'),
    ("device_library_linked_by_the_app", "app/core/CMakeLists.txt",
     "kx_library(kx_app_core DEPS kx_platform PRIVATE_DEPS kx_api kx_media)\n"),
    ("call_header_outside_the_gateway", "app/core/src/start.cpp", '#include "api/sdk.h"\n'),
    ("call_header_in_a_screen", "app/core/ui/src/login.cpp", '#include <api/session_calls.h>\n'),
    ("call_interface_linked_by_a_screen_library", "app/core/ui/CMakeLists.txt",
     "kx_library(kx_app_core_ui DEPS kx_app_core PRIVATE_DEPS kx_api)\n"),
    ("include_path_into_device_internals", "platform/CMakeLists.txt",
     "target_include_directories(kx_platform PRIVATE ${PROJECT_SOURCE_DIR}/device/api/src)\n"),
]

# Each must pass: the call interface's public headers, the app's own folders, comments.
GOOD = [
    ("public_call_header_in_the_gateway", "app/core/src/device_gateway.cpp",
     '#include "api/sdk.h"\n#include <api/picture_records.h>\n'),
    ("own_headers_and_system_headers", "app/core/src/session.cpp",
     '#include "core/session.h"\n#include "platform/screen.h"\n#include <vector>\n'),
    ("app_links_only_the_call_interface", "app/core/CMakeLists.txt",
     "# kx_media stays out: only kx_api\nkx_library(kx_app_core PRIVATE_DEPS kx_api kx_api_headers)\n"),
]


def plant(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def run_check(root):
    return subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)


class DeviceBoundaryCheck(unittest.TestCase):
    def test_a_tree_that_uses_only_the_call_interface_passes(self):
        with tempfile.TemporaryDirectory() as root:
            plant(root, DEVICE)
            for name, path, text in GOOD:
                plant(root, {path: text})
            result = run_check(root)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_every_planted_reach_past_the_call_interface_fails_naming_its_line(self):
        for name, path, text in BAD:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                plant(root, DEVICE)
                plant(root, {path: "// first line\n" + text})
                result = run_check(root)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(f"{path}:2:", result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
