import { defineConfig } from 'vite';

// The shell embeds dist/ as it is and serves it from its own origin, so the
// output keeps fixed names: fonts and icons under the names the stylesheet and
// the shell expect, nothing inlined as data: URIs (the page's security policy
// loads assets from its own origin only).
const KEEP_NAME = /\.(ttf|png)$/;

export default defineConfig({
  base: '/',
  oxc: { jsx: { runtime: 'automatic', importSource: 'react' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: (asset) => {
          const name = asset.names?.[0] ?? asset.name ?? '';
          return KEEP_NAME.test(name) ? 'assets/[name][extname]' : 'assets/index[extname]';
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.{js,jsx}'],
    setupFiles: ['tests/setup.js'],
  },
});
