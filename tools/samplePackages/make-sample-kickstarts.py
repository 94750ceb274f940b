#!/usr/bin/env python3
"""Writes the sample farm's kickstart files: an install of the whole farm on this machine and the
uninstall of everything installed. Both name the manifest sample.vmf, which the installer finds
beside the kickstart."""
import pickle
import sys
from pathlib import Path

KEYS = ["install_components", "uninstall_components", "manifest_file_path",
        "selected_manifest_os_key", "selected_component_group", "vx_supervisor", "vx_domain",
        "worker_mode", "vks_load_path"]

SAMPLES = {
    "vexa-sample-install.vks": {
        "install_components": "['vexa-core', 'vexa-supervisor', 'vexa-worker']",
        "uninstall_components": "[]",
        "selected_component_group": "c",
        "vx_supervisor": "localhost",
        "vx_domain": "sample.farm",
        "worker_mode": "service",
    },
    "vexa-sample-uninstall.vks": {
        "install_components": "[]",
        "uninstall_components": "['vexa-core', 'vexa-supervisor', 'vexa-worker']",
        "selected_component_group": "n",
    },
}


def main(out_dir):
    for name, values in SAMPLES.items():
        registration = {key: "" for key in KEYS}
        registration.update(values)
        registration["manifest_file_path"] = "sample.vmf"
        registration["selected_manifest_os_key"] = "Debian-12-amd64"
        Path(out_dir, name).write_bytes(pickle.dumps(registration, protocol=5))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else str(Path(__file__).parent))
