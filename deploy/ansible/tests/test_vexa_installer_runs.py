#!/usr/bin/env python3
"""The module run as Ansible runs it, against a stand-in installer that records its command lines and
answers with a scripted plan, report and exit status: what it runs, when it reports changed, when
it fails the host and what it says then."""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = os.path.join(HERE, '..', 'plugins', 'modules', 'vexa_installer.py')

# The stand-in installer: records each command line, writes the scripted plan or report where
# --report-json says, and ends with the scripted status.
STAND_IN = r'''#!/usr/bin/python3
import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
with open(os.path.join(here, 'calls.log'), 'a') as log:
    log.write(json.dumps(args) + '\n')
if args[0] == '--write-kickstart':
    open(args[1], 'w').write('\n'.join(args[2:]))
    sys.exit(0)
def scripted(name):
    with open(os.path.join(here, name)) as f:
        return f.read()
kind = 'plan.json' if '--plan' in args else 'report.json'
if '--report-json' in args:
    open(args[args.index('--report-json') + 1], 'w').write(scripted(kind))
sys.exit(0 if kind == 'plan.json' else int(scripted('status')))
'''

INSTALL_PLAN = {'components': [{'name': 'vexa-worker', 'action': 'install', 'bytes_to_fetch': None,
                                'version_before': '7.5-1', 'version_after': '7.6-1'}],
                'vx_conf_changes': [{'key': 'vx_supervisor', 'before': None, 'after': 'sup'}],
                'vx_conf_replaced_by': None, 'vx_conf_path': '/etc/vx.conf', 'planned': True}
NOTHING_PLAN = {'components': [{'name': 'vexa-worker', 'action': 'download', 'bytes_to_fetch': 0},
                               {'name': 'vexa-worker', 'action': 'skip'}],
                'vx_conf_changes': [], 'vx_conf_replaced_by': None, 'planned': True}
GOOD_REPORT = {'components': [{'name': 'vexa-worker', 'action': 'install', 'result': 'ok'}], 'errors': [],
               'self_test': [{'check': 'worker ping', 'result': 'passed', 'detail': ''}]}
FAILED_CHECK = {'components': [], 'errors': [],
                'self_test': [{'check': 'supervisor ping', 'result': 'failed', 'detail': 'no answer'}]}
INTERRUPTED = {'interrupted': True,
               'components': [{'name': 'vexa-worker', 'action': 'install', 'result': 'interrupted'}],
               'errors': ['Stopped by SIGTERM during the installs: the actions not started were not run']}
FAILED_DOWNLOAD = {'components': [{'name': 'vexa-worker', 'action': 'download', 'result': 'failed',
                                   'error': 'md5 mismatch'}], 'errors': []}


class ModuleRuns(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='vexa_module_')
        self.addCleanup(shutil.rmtree, self.root)
        self.installer = os.path.join(self.root, 'vexaInstaller')
        with open(self.installer, 'w') as f:
            f.write(STAND_IN)
        os.chmod(self.installer, stat.S_IRWXU)
        with open(os.path.join(self.root, 'r.vmf'), 'w') as f:
            f.write("version = '7.6-1'\n")
        self.work_dir = os.path.join(self.root, 'host')

    def script(self, plan, report=None, status=0):
        for name, text in (('plan.json', json.dumps(plan)), ('report.json', json.dumps(report or {})),
                           ('status', str(status))):
            with open(os.path.join(self.root, name), 'w') as f:
                f.write(text)

    def run_module(self, check=False, diff=False, **params):
        args = dict(installer=self.installer, work_dir=self.work_dir, manifest_url='file://%s/r.vmf' % self.root,
                    group='w', install_components=['vexa-core', 'vexa-worker'], supervisor='sup',
                    _ansible_check_mode=check, _ansible_diff=diff, _ansible_remote_tmp=self.root,
                    _ansible_tmpdir=self.root)
        args.update(params)
        path = os.path.join(self.root, 'args.json')
        with open(path, 'w') as f:
            json.dump({'ANSIBLE_MODULE_ARGS': args}, f)
        out = subprocess.run([sys.executable, '-B', MODULE, path], stdout=subprocess.PIPE, check=False).stdout
        return json.loads(out.decode())

    def calls(self):
        path = os.path.join(self.root, 'calls.log')
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f]

    def runs(self):
        """The calls that are not kickstart writes or plans."""
        return [c for c in self.calls() if c[0] != '--write-kickstart' and '--plan' not in c]

    def test_plan_with_actions_runs_and_returns_the_report(self):
        self.script(INSTALL_PLAN, GOOD_REPORT, 0)
        result = self.run_module(self_test=True)
        self.assertFalse(result.get('failed'), result)
        self.assertTrue(result['changed'])
        self.assertEqual(result['report'], GOOD_REPORT)
        self.assertEqual(result['plan'], INSTALL_PLAN)
        (run,) = self.runs()
        self.assertEqual(run[:3], ['--nogui', '--report-json', os.path.join(self.work_dir, 'vexa-report.json')])
        self.assertIn('--self-test', run)
        writes = [c for c in self.calls() if c[0] == '--write-kickstart']
        self.assertEqual(run[-1], writes[-1][1], 'the run replays the kickstart written last')
        written = writes[-1][2:]
        self.assertIn("install_components=['vexa-core', 'vexa-worker']", written)
        self.assertIn('manifest_file_path=%s' % os.path.join(self.work_dir, 'r.vmf'), written)
        self.assertTrue(os.path.isfile(os.path.join(self.work_dir, 'r.vmf')), 'the manifest is kept on the host')

    def test_nothing_to_do_is_not_run_and_not_changed(self):
        self.script(NOTHING_PLAN)
        result = self.run_module()
        self.assertFalse(result.get('failed'), result)
        self.assertFalse(result['changed'])
        self.assertEqual(self.runs(), [])

    def test_check_mode_only_plans_and_writes_nothing(self):
        self.script(INSTALL_PLAN)
        result = self.run_module(check=True, diff=True)
        self.assertFalse(result.get('failed'), result)
        self.assertTrue(result['changed'], 'a host that would change is reported changed')
        self.assertEqual(self.runs(), [])
        self.assertEqual(len([c for c in self.calls() if '--plan' in c]), 1)
        self.assertFalse(os.path.exists(self.work_dir), 'check mode creates no work folder')
        self.assertEqual(result['diff']['before'], 'vexa-worker 7.5-1\n')
        self.assertEqual(result['diff']['after'], 'vexa-worker 7.6-1\n/etc/vx.conf: vx_supervisor = sup\n')

    def test_failures_fail_the_host_with_what_failed(self):
        cases = [
            ('self-test check failed after the run', INSTALL_PLAN, FAILED_CHECK, 4, True,
             'The installer ended with status 4: self-test supervisor ping failed: no answer'),
            ('self-test alone failed on an up-to-date host', NOTHING_PLAN, FAILED_CHECK, 4, True,
             'The installer ended with status 4: self-test supervisor ping failed: no answer'),
            ('a component failed', INSTALL_PLAN, FAILED_DOWNLOAD, 3, False,
             'The installer ended with status 3: vexa-worker download failed: md5 mismatch'),
            ('the run was interrupted', INSTALL_PLAN, INTERRUPTED, 5, False,
             'The installer ended with status 5: the run was interrupted (Ctrl-C or SIGTERM) before everything '
             'asked was done; vexa-worker install interrupted; Stopped by SIGTERM during the installs: the '
             'actions not started were not run'),
        ]
        for name, plan, report, status, self_test, msg in cases:
            with self.subTest(name):
                self.script(plan, report, status)
                result = self.run_module(self_test=self_test)
                self.assertTrue(result.get('failed'), result)
                self.assertEqual(result['msg'], msg)
                self.assertEqual(result['rc'], status)
                self.assertEqual(result['report'], report)

    def test_an_unreachable_manifest_fails_before_anything_runs(self):
        self.script(INSTALL_PLAN)
        result = self.run_module(manifest_url='file://%s/missing.vmf' % self.root)
        self.assertTrue(result.get('failed'), result)
        self.assertIn("Cannot fetch the manifest 'file://%s/missing.vmf'" % self.root, result['msg'])
        self.assertEqual(self.calls(), [])


if __name__ == '__main__':
    unittest.main()
