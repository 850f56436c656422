// The notification centre's toasts, on the page's one toast host.
import { toast } from 'svelte-sonner';
import type { NotificationKind } from './types';

export interface NotificationToast {
	kind: NotificationKind;
	title: string;
	description?: string;
	durationMs?: number;
	action?: { label: string; onClick: () => void };
}

export type ToastSink = (t: NotificationToast) => void;

const sonnerSink: ToastSink = ({ kind, title, description, durationMs, action }) => {
	toast[kind](title, { description, duration: durationMs, action });
};

let sink: ToastSink = sonnerSink;

export function showNotificationToast(t: NotificationToast): void {
	sink(t);
}

/** Tests only: catch the toasts (null: back to the toast host). */
export function setToastSinkForTests(next: ToastSink | null): void {
	sink = next ?? sonnerSink;
}
