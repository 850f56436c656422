// Creates that name themselves: a POST whose body carries a `clientRequestId`
// the same account sent before gets the first reply again and changes nothing,
// as the real service is asked to do, so a replay after a lost answer (or a
// kill) does not make a second record. Kept per session and account.

/** The reply of `create`, or the stored first reply of the same client request. */
export function oncePerClientRequest(session, account, body, create) {
	const id = typeof body?.clientRequestId === 'string' && body.clientRequestId !== '' ? body.clientRequestId : null;
	if (!id) return create();
	session.clientRequests ??= new Map();
	const key = `${account.userId}\n${id}`;
	const first = session.clientRequests.get(key);
	if (first) return structuredClone(first);
	const reply = create();
	// Only what was made is remembered: a refused create may be sent again once mended.
	if (reply && reply.status >= 200 && reply.status <= 299) session.clientRequests.set(key, structuredClone(reply));
	return reply;
}
