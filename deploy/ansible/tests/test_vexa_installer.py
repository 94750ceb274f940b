#!/usr/bin/env python3
"""The module's decisions on a plan and a report: what counts as changed, the diff it shows and the
failure message it gives."""
import importlib.util
import os
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE_SOURCE = importlib.util.spec_from_file_location(
    'vexa_installer', os.path.join(HERE, '..', 'plugins', 'modules', 'vexa_installer.py'))
vexa_installer = importlib.util.module_from_spec(MODULE_SOURCE)
MODULE_SOURCE.loader.exec_module(vexa_installer)


def component(name, action, bytes_to_fetch=None, before=None, after=None, result='planned', error=''):
    return {'name': name, 'action': action, 'bytes_to_fetch': bytes_to_fetch, 'version_before': before,
            'version_after': after, 'result': result, 'error': error}


def plan(components=(), conf_changes=(), replaced_by=None):
    return {'components': list(components), 'vx_conf_changes': list(conf_changes),
            'vx_conf_replaced_by': replaced_by, 'vx_conf_path': '/etc/vx.conf'}


class PlanHasActions(unittest.TestCase):
    CASES = [
        ('empty plan', plan(), False),
        ('only skips', plan([component('vexa-core', 'skip')]), False),
        ('stored packages reused', plan([component('vexa-core', 'download', 0)]), False),
        ('download of unknown size', plan([component('vexa-core', 'download', None)]), True),
        ('download of known size', plan([component('vexa-core', 'download', 10)]), True),
        ('install', plan([component('vexa-core', 'download', 0), component('vexa-core', 'install')]), True),
        ('uninstall', plan([component('vexa-worker', 'uninstall')]), True),
        ('vx.conf key', plan(conf_changes=[{'key': 'vx_domain', 'before': None, 'after': 'a'}]), True),
        ('vx.conf replaced', plan(replaced_by='/tmp/vx.conf'), True),
    ]

    def test_cases(self):
        for name, the_plan, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(vexa_installer.plan_has_actions(the_plan), expected)


class PlanDiff(unittest.TestCase):
    def test_shows_version_changes_and_conf_keys(self):
        diff = vexa_installer.plan_diff(plan(
            [component('vexa-core', 'download', 0), component('vexa-core', 'skip', before='7.5-1', after='7.5-1'),
             component('vexa-worker', 'install', before='7.5-1', after='7.6-1'),
             component('vexa-supervisor', 'uninstall', before='7.5-1')],
            [{'key': 'vx_supervisor', 'before': 'old-sup', 'after': 'new-sup'},
             {'key': 'vx_domain', 'before': None, 'after': 'studio'}]))
        self.assertEqual(diff['before'], 'vexa-worker 7.5-1\nvexa-supervisor 7.5-1\n'
                                         '/etc/vx.conf: vx_supervisor = old-sup\n')
        self.assertEqual(diff['after'], 'vexa-worker 7.6-1\nvexa-supervisor (not installed)\n'
                                        '/etc/vx.conf: vx_supervisor = new-sup\n/etc/vx.conf: vx_domain = studio\n')


class FailureSummary(unittest.TestCase):
    def test_names_failed_components_errors_and_checks(self):
        report = {
            'components': [component('vexa-core', 'install', result='ok'),
                           component('vexa-worker', 'download', result='failed', error='md5 mismatch'),
                           component('vexa-supervisor', 'install', result='not_run')],
            'errors': ['the install stage could not go on'],
            'self_test': [{'check': 'supervisor ping', 'result': 'passed', 'detail': ''},
                          {'check': 'worker ping', 'result': 'failed', 'detail': 'no answer'}],
        }
        self.assertEqual(vexa_installer.failure_summary(report),
                         'vexa-worker download failed: md5 mismatch; vexa-supervisor install not_run; '
                         'the install stage could not go on; self-test worker ping failed: no answer')

    def test_rollbacks_and_failed_repairs_are_failures(self):
        report = {
            'components': [component('vexa-worker', 'install', result='rolled_back',
                                     error='vexa-worker needs libfoo, which is not installed\nrolled back to 7.4-2')],
            'recovered': [{'component': 'dpkg', 'found': 'dpkg was interrupted', 'done': 'ran dpkg --configure -a',
                           'result': 'ok'},
                          {'component': 'vexa-core', 'found': 'half-installed 7.5-1', 'done': 'removing it failed',
                           'result': 'failed'}],
        }
        self.assertEqual(vexa_installer.failure_summary(report),
                         'vexa-worker install rolled_back: vexa-worker needs libfoo, which is not installed\n'
                         'rolled back to 7.4-2; could not finish what an interrupted run left of vexa-core: '
                         'removing it failed')

    def test_no_report_gives_no_summary(self):
        self.assertEqual(vexa_installer.failure_summary(None), '')

    def test_an_interrupted_run_says_so_and_names_what_was_not_done(self):
        report = {
            'interrupted': True,
            'components': [component('vexa-core', 'install', result='ok'),
                           component('vexa-worker', 'install', result='interrupted'),
                           component('vexa-supervisor', 'install', result='rolled_back')],
            'errors': ['Stopped by SIGTERM during the installs: the actions not started were not run'],
        }
        self.assertEqual(vexa_installer.failure_summary(report, 5),
                         'the run was interrupted (Ctrl-C or SIGTERM) before everything asked was done; '
                         'vexa-worker install interrupted; vexa-supervisor install rolled_back; '
                         'Stopped by SIGTERM during the installs: the actions not started were not run')

    def test_a_report_that_was_not_written_is_named_by_the_status(self):
        self.assertEqual(vexa_installer.failure_summary(None, 6),
                         'the run did what it was asked, but its JSON report could not be written')


class ComponentListText(unittest.TestCase):
    def test_written_as_a_python_list_literal(self):
        self.assertEqual(vexa_installer.component_list_text([]), '[]')
        self.assertEqual(vexa_installer.component_list_text(['vexa-core', "o'dd"]), "['vexa-core', \"o'dd\"]")


if __name__ == '__main__':
    unittest.main()
