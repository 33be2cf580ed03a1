#!/usr/bin/env python3
"""The diagnosis of the Windows programs under Wine, in a stage of its own
(wine_gui_stage.py: a network namespace with two LAN links, an X server, a
prefix whose wineserver runs inside):

- ostrel-agent-cli.exe --diagnose with no agent running: the agent is the
  problem, exit status 1;
- with the console agent running, and with the window agent running: the
  self-pairing with the stored code succeeds and the agent answers at both LAN
  addresses; DNS-SD says "no DNS-SD" and the firewall and the network
  category say "not checked" (Wine answers E_NOTIMPL there), without a crash;
  exit status 0; the text report in English and German;
- ostrel-agent.exe /diagnose: the same report in a message box, and the same
  exit status.

Needs root (the stage's namespace); exits 77 (skip) without it.

Usage: win32-diagnose-wine-test.py AGENT_EXE CLI_EXE PROBE_EXE OUTDIR
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_gui_stage import ENGLISH, GERMAN, Stage  # noqa: E402

SKIP = 77
CHECKS = ["agent", "pairing", "addresses", "dnssd", "icmp", "firewall", "network"]
OK, PROBLEM, NOT = "ok", "problem", "not checked"
RUNNING = [OK, OK, OK, NOT, OK, NOT, NOT]


def main():
    agent, cli, probe, outdir = sys.argv[1:5]
    if os.geteuid() != 0:
        print("skipped: needs root for a private network namespace")
        return SKIP
    with Stage(outdir) as stage:
        stage.reset_user_state()
        return Test(stage, agent, cli, probe).run()


class Test:
    def __init__(self, stage, agent, cli, probe):
        self.stage, self.agent, self.cli, self.probe = stage, agent, cli, probe

    def diagnose(self, lang=ENGLISH, json_form=True):
        status, out = self.stage.wine([self.cli, "--diagnose"] + (["--json"] if json_form else []), lang=lang)
        out = out.replace("\r\n", "\n")
        if not json_form:
            return out, status
        return [json.loads(line) for line in out.splitlines()], status

    def expect(self, name, verdicts, status):
        checks, got = self.diagnose()
        found = [check["verdict"] for check in checks]
        assert [check["check"] for check in checks] == CHECKS, checks
        assert (found, got) == (verdicts, status), f"{name}: {found} exit {got}\n{checks}"
        print(f"{name:<22}" + " ".join(f"{v:<11}" for v in found) + f" exit {got}")
        return {check["check"]: check for check in checks}

    def wait_agent(self):
        deadline = time.monotonic() + 60
        while self.diagnose()[0][0]["verdict"] != OK:
            assert time.monotonic() < deadline, "the agent did not come up"
            time.sleep(0.5)

    def quit_agent(self, proc):
        status, _ = self.stage.wine([self.cli, "--quit"])
        assert status == 0, "--quit ends the agent"
        assert proc.wait(timeout=30) == 0

    def run(self):
        found = self.expect("no agent", [PROBLEM, NOT, NOT, NOT, OK, NOT, NOT], 1)
        assert found["firewall"]["text"].endswith("($80004001)."), found["firewall"]

        console = self.stage.start_wine([self.cli])
        self.wait_agent()
        found = self.expect("console agent", RUNNING, 0)
        self.running_agent_lines(found)
        self.reports()
        self.quit_agent(console)

        window = self.stage.start_wine([self.agent, "/minimized"])
        self.wait_agent()
        self.running_agent_lines(self.expect("window agent", RUNNING, 0))
        self.message_box()
        self.quit_agent(window)
        return 0

    @staticmethod
    def running_agent_lines(found):
        assert "5033" in found["agent"]["text"], found["agent"]
        assert "10.97.0.2:5033 (lan0)" in found["addresses"]["text"], found["addresses"]
        assert "10.97.1.7:5033 (wlan-office-2g)" in found["addresses"]["text"], found["addresses"]
        assert found["dnssd"]["text"].startswith("No DNS-SD"), found["dnssd"]
        assert "DnsServiceBrowse" in found["dnssd"]["text"], found["dnssd"]

    def reports(self):
        english, status = self.diagnose(json_form=False)
        assert status == 0
        lines = english.splitlines()
        assert lines[0] == "Ostrel Agent \u2013 diagnosis", lines
        assert lines[-1] == "Nothing blocks pairing.", lines
        assert any(line.startswith("[not checked] Firewall: ") for line in lines), lines
        german, status = self.diagnose(lang=GERMAN, json_form=False)
        assert status == 0
        lines = german.splitlines()
        assert lines[0] == "Ostrel Agent \u2013 Diagnose", lines
        assert lines[2].startswith("[ok]            Kopplung: Der gespeicherte Code koppelt"), lines
        assert lines[-1] == "Nichts verhindert die Kopplung.", lines
        print(english + german, end="")

    def message_box(self):
        """The window program has no console: its report comes in a box."""
        shown = self.stage.start_wine([self.agent, "/diagnose"])
        status, texts = self.stage.wine([self.probe, "message", "60000"])
        assert status == 0, texts
        assert "Ostrel Agent \u2013 diagnosis" in texts, texts
        assert "[ok] Pairing: The stored code pairs" in texts, texts
        assert "Nothing blocks pairing." in texts, texts
        assert shown.wait(timeout=30) == 0


if __name__ == "__main__":
    sys.exit(main())
