#!/usr/bin/env python3
"""The library's binary interface: its shared-object name and that it
exports exactly its functions and tables, under their plain names."""
import subprocess
import sys

EXPECTED = {
    "nvram_mapping", "crc7_syndrome_table", "month_name", "sem_union",
    "read_nvram", "write_nvram", "read_keepalive", "write_keepalive", "set_keepalive",
    "write_nb_reboots", "read_nb_reboots", "write_delta_m", "read_delta_m",
    "write_step_firmware", "read_step_firmware", "write_state_gpio", "read_state_gpio",
    "crc7", "dump_nvram", "fill_nvram",
    "run_hwclock", "read_hwclock", "write_hwclock", "write_rtc",
    "month_days", "year_days", "time_to_tm", "valid_tm", "tm_to_time",
    "read_or_create_ipc_semaphore", "timed_wait_for_ipc_semaphore", "restore_ipc_semaphore",
}


def main(library):
    dynamic = subprocess.run(["readelf", "-d", library], check=True, capture_output=True,
                             text=True).stdout
    assert "Library soname: [libbootwatch.so.0]" in dynamic, dynamic
    symbols = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                             capture_output=True, text=True).stdout
    exported = {line.split()[2] for line in symbols.splitlines()
                if len(line.split()) == 3 and line.split()[1] in "TDRB"}
    # The sanitizer runtimes export hooks of their own when linked in.
    exported = {name for name in exported if not name.startswith(("__", "_init", "_fini"))}
    assert exported == EXPECTED, (sorted(exported - EXPECTED), sorted(EXPECTED - exported))
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
