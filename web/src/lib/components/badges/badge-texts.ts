// A badge's name and description in the page language: its id in camel case
// names the catalogue texts ("first-stride" → `badges.firstStride`, `badges.firstStrideDesc`).
// A badge the catalogue does not know keeps the texts it came with.

type Translate = (key: string) => string;

export function badgeTexts(
	badge: { id: string; title: string; description: string },
	translate: Translate
): { title: string; description: string } {
	const name = badge.id.replace(/-([a-z0-9])/g, (_, c: string) => c.toUpperCase());
	const text = (key: string, fallback: string) => {
		const found = translate(key);
		return found === key ? fallback : found;
	};
	return { title: text(`badges.${name}`, badge.title), description: text(`badges.${name}Desc`, badge.description) };
}
