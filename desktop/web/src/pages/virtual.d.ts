// The link module's address, emitted by the build (vite.config.ts).
declare module "virtual:corvanel-link" {
  const address: string;
  export default address;
}
