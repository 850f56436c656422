import { afterEach, describe, expect, it, vi } from 'vitest';
import { builtFileAvailable } from './real-host';

describe('builtFileAvailable', () => {
	afterEach(() => vi.unstubAllEnvs());

	const missing = '/nonexistent/build/velmora-invoke';

	it('finds a file the build made, under CI or not', () => {
		for (const ci of ['', 'true']) {
			vi.stubEnv('CI', ci);
			expect(builtFileAvailable(process.execPath, 'node')).toBe(true);
		}
	});

	it.each(['true', '1'])('fails the suite under CI=%s, naming what to build', (ci) => {
		vi.stubEnv('CI', ci);
		expect(() => builtFileAvailable(missing, 'velmora-invoke')).toThrow(
			`Under CI a suite runs or fails, not built: velmora-invoke (${missing}); run \`bash scripts/build\``
		);
	});

	it.each(['', 'false', '0'])('skips with a visible note outside CI (CI=%j)', (ci) => {
		vi.stubEnv('CI', ci);
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		expect(builtFileAvailable(missing, 'velmora-invoke')).toBe(false);
		expect(warn).toHaveBeenCalledWith(
			`Skipping the suite, not built: velmora-invoke (${missing}); run \`bash scripts/build\` or set VELMORA_BUILD_DIR.`
		);
	});
});
