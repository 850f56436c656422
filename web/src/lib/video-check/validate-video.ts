export { validateVideo } from './validate';
